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
class TQuietJack {
 public:
  TQuietJack() {
    jack_set_error_function(Silent);
    jack_set_info_function(Silent);
  }
  ~TQuietJack() {
    jack_set_error_function(nullptr);  // libjack's own again
    jack_set_info_function(nullptr);
  }
  TQuietJack(const TQuietJack&) = delete;
  TQuietJack& operator=(const TQuietJack&) = delete;
};

}  // namespace

std::unique_ptr<TAudioOutput> OpenJackOutput(const TAudioFormat& format,
                                             TAudioOutput::TRenderFn render) {
  return TJackOutput::Open({format.SampleRate}, std::move(render));
}

std::unique_ptr<TJackOutput> TJackOutput::Open(const TFormat&, TRenderFn render) {
  jack_client_t* client = nullptr;
  {
    TQuietJack quiet;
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
  std::unique_ptr<TJackOutput> output(new TJackOutput(std::move(render), client, left, right));
  jack_on_shutdown(client, &TJackOutput::Shutdown, output.get());
  if (jack_set_process_callback(client, &TJackOutput::Process, output.get()) != 0 ||
      jack_activate(client) != 0)
    return nullptr;  // the destructor closes the client
  output->ConnectToPlayback();
  return output;
}

TJackOutput::TJackOutput(TRenderFn render, void* client, void* left, void* right)
    : FRender(std::move(render)),
      FClient(client),
      FLeft(left),
      FRight(right),
      FRate(static_cast<double>(jack_get_sample_rate(AsClient(client)))) {}

TJackOutput::~TJackOutput() {
  TQuietJack quiet;
  // Both return at once when the server has gone; afterwards no callback runs.
  jack_deactivate(AsClient(FClient));
  jack_client_close(AsClient(FClient));
}

void TJackOutput::ConnectToPlayback() {
  // Connections are the user's business once made; a system without
  // physical outputs just stays unconnected.
  const char** playback = jack_get_ports(AsClient(FClient), nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsPhysical | JackPortIsInput);
  if (playback == nullptr) return;
  if (playback[0] != nullptr) {
    const char* rightTarget = playback[1] != nullptr ? playback[1] : playback[0];
    jack_connect(AsClient(FClient), jack_port_name(AsPort(FLeft)), playback[0]);
    jack_connect(AsClient(FClient), jack_port_name(AsPort(FRight)), rightTarget);
  }
  jack_free(playback);
}

int TJackOutput::Process(std::uint32_t frames, void* arg) {
  auto* self = static_cast<TJackOutput*>(arg);
  auto* left = static_cast<float*>(jack_port_get_buffer(AsPort(self->FLeft), frames));
  auto* right = static_cast<float*>(jack_port_get_buffer(AsPort(self->FRight), frames));
  self->FRender(left, right, static_cast<int>(frames), {self->Heard()});
  return 0;
}

void TJackOutput::Shutdown(void* arg) {
  // Called on one of libjack's threads; no JACK call is allowed here.
  static_cast<TJackOutput*>(arg)->FFailed.store(true, std::memory_order_release);
}

std::optional<TAudioOutput::TClock::duration> TJackOutput::Heard() const {
  // The playback latency counts from the start of the current cycle, as the
  // capture latency counts back from it: the sound card's ports add the
  // period the server's default asynchronous mode holds our output back to
  // the periods queued in the card (n - 1 in synchronous mode).
  jack_latency_range_t left{}, right{};
  jack_port_get_latency_range(AsPort(FLeft), JackPlaybackLatency, &left);
  jack_port_get_latency_range(AsPort(FRight), JackPlaybackLatency, &right);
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
  const jack_nframes_t sinceStart = jack_frames_since_cycle_start(AsClient(FClient));
  // Half a frame for the figure's rounding down.
  const double seconds = (static_cast<double>(latency) - sinceStart - 0.5) / FRate;
  return std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(seconds));
}
