#include "audio/JackOutput.h"

#include <jack/jack.h>

#include <algorithm>
#include <cstdint>

namespace {

jack_client_t* AsClient(void* client) { return static_cast<jack_client_t*>(client); }
jack_port_t* AsPort(void* port) { return static_cast<jack_port_t*>(port); }

void Silent(const char*) {}

// libjack prints to stderr and stdout when no server answers, and the client
// library of a server that went away complains on closing: none of it is news
// to a user whose desktop has no JACK.
class QuietJack {
 public:
  QuietJack() {
    jack_set_error_function(Silent);
    jack_set_info_function(Silent);
  }
  ~QuietJack() {
    jack_set_error_function(nullptr);  // libjack's own again
    jack_set_info_function(nullptr);
  }
  QuietJack(const QuietJack&) = delete;
  QuietJack& operator=(const QuietJack&) = delete;
};

}  // namespace

std::unique_ptr<AudioOutput> OpenJackOutput(const AudioFormat& format,
                                            AudioOutput::RenderFn render) {
  return JackOutput::Open({format.SampleRate}, std::move(render));
}

std::unique_ptr<JackOutput> JackOutput::Open(const Format&, RenderFn render) {
  jack_client_t* client = nullptr;
  {
    QuietJack quiet;
    jack_status_t status{};
    client = jack_client_open("Velmora", JackNoStartServer, &status);
  }
  if (client == nullptr) return nullptr;
  jack_port_t* left =
      jack_port_register(client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  jack_port_t* right =
      jack_port_register(client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  if (left == nullptr || right == nullptr) {
    jack_client_close(client);
    return nullptr;
  }
  std::unique_ptr<JackOutput> output(new JackOutput(std::move(render), client, left, right));
  jack_on_shutdown(client, &JackOutput::Shutdown, output.get());
  if (jack_set_process_callback(client, &JackOutput::Process, output.get()) != 0 ||
      jack_activate(client) != 0)
    return nullptr;  // the destructor closes the client
  output->ConnectToPlayback();
  return output;
}

JackOutput::JackOutput(RenderFn render, void* client, void* left, void* right)
    : render_(std::move(render)),
      client_(client),
      left_(left),
      right_(right),
      rate_(static_cast<double>(jack_get_sample_rate(AsClient(client)))) {}

JackOutput::~JackOutput() {
  QuietJack quiet;
  // Both return at once when the server has gone; afterwards no callback runs.
  jack_deactivate(AsClient(client_));
  jack_client_close(AsClient(client_));
}

void JackOutput::ConnectToPlayback() {
  // Connections are the user's business once made; a system without
  // physical outputs just stays unconnected.
  const char** playback = jack_get_ports(AsClient(client_), nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsPhysical | JackPortIsInput);
  if (playback == nullptr) return;
  if (playback[0] != nullptr) {
    const char* right_target = playback[1] != nullptr ? playback[1] : playback[0];
    jack_connect(AsClient(client_), jack_port_name(AsPort(left_)), playback[0]);
    jack_connect(AsClient(client_), jack_port_name(AsPort(right_)), right_target);
  }
  jack_free(playback);
}

int JackOutput::Process(std::uint32_t frames, void* arg) {
  auto* self = static_cast<JackOutput*>(arg);
  auto* left = static_cast<float*>(jack_port_get_buffer(AsPort(self->left_), frames));
  auto* right = static_cast<float*>(jack_port_get_buffer(AsPort(self->right_), frames));
  self->render_(left, right, static_cast<int>(frames), {self->Heard()});
  return 0;
}

void JackOutput::Shutdown(void* arg) {
  // Called on one of libjack's threads; no JACK call is allowed here.
  static_cast<JackOutput*>(arg)->failed_.store(true, std::memory_order_release);
}

std::optional<AudioOutput::Clock::duration> JackOutput::Heard() const {
  // The playback latency counts from the start of the current cycle, as the
  // capture latency counts back from it: the sound card's ports add the
  // period the server's default asynchronous mode holds our output back to
  // the periods queued in the card (n - 1 in synchronous mode).
  jack_latency_range_t left{}, right{};
  jack_port_get_latency_range(AsPort(left_), JackPlaybackLatency, &left);
  jack_port_get_latency_range(AsPort(right_), JackPlaybackLatency, &right);
  // The cycle began when the server's driver woke up. The cycle times
  // (jack_get_cycle_times) are no measure of that: they come from a slow
  // filter over the wake-ups, and a server that shifts its cycles (after an
  // overrun; the dummy driver after any late cycle) leaves them milliseconds
  // off, either way, for seconds. JACK's clock is CLOCK_MONOTONIC_RAW, not
  // steady_clock's CLOCK_MONOTONIC (another origin, no NTP slewing), so no
  // time of it is mapped across: only the span since the wake-up, measured
  // on it, is taken, and the caller reads steady_clock right away.
  const jack_nframes_t latency = std::max(left.max, right.max);
  if (latency == 0) return std::nullopt;  // our ports reach no sound card (yet)
  const jack_nframes_t since_start = jack_frames_since_cycle_start(AsClient(client_));
  // Half a frame for the figure's rounding down.
  const double seconds = (static_cast<double>(latency) - since_start - 0.5) / rate_;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}
