#include "midiin/JackMidiInput.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace {

jack_client_t* AsClient(void* client) { return static_cast<jack_client_t*>(client); }
jack_port_t* AsPort(void* port) { return static_cast<jack_port_t*>(port); }
jack_ringbuffer_t* AsRing(void* ring) { return static_cast<jack_ringbuffer_t*>(ring); }

// One event in the ring: when its frame began, on steady_clock, and its
// bytes. A channel message has at most three; a longer event (a
// system-exclusive one) is cut, which the reader skips all the same.
struct TRingEvent {
  std::int64_t Time = 0;  // nanoseconds since steady_clock's epoch
  std::uint32_t Size = 0;
  std::uint8_t Bytes[12] = {};
};

// Room for several seconds of dense playing, should the worker stall.
constexpr std::size_t kRingBytes = std::size_t{1} << 16;

void Silent(const char*) {}

// libjack prints to stderr when no server answers, which is no news to a
// user without JACK.
class TQuietJack {
 public:
  TQuietJack() {
    jack_set_error_function(Silent);
    jack_set_info_function(Silent);
  }
  ~TQuietJack() {
    jack_set_error_function(nullptr);
    jack_set_info_function(nullptr);
  }
  TQuietJack(const TQuietJack&) = delete;
  TQuietJack& operator=(const TQuietJack&) = delete;
};

// The ring, and a port's buffer from the client that wrote it, hand their
// bytes over through libjack's own barriers, which ThreadSanitizer does not
// see.
void RingHandOn([[maybe_unused]] void* ring) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(ring);
#endif
}
void RingTake([[maybe_unused]] void* ring) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(ring);
#endif
}

}  // namespace

std::unique_ptr<TJackMidiInput> TJackMidiInput::Open(std::string& error) {
  jack_client_t* client = nullptr;
  {
    TQuietJack quiet;
    jack_status_t status{};
    client = jack_client_open(kJackMidiInputClientName, JackNoStartServer, &status);
    if (client == nullptr && (status & JackServerFailed) == 0)
      client = jack_client_open(kJackMidiInputFallbackClientName, JackNoStartServer, &status);
    if (client == nullptr) {
      error = (status & JackServerFailed) != 0 ? "no JACK server is running"
                                               : "the JACK server refused our client";
      return nullptr;
    }
  }
  jack_port_t* port = jack_port_register(client, kJackMidiInputPortName, JACK_DEFAULT_MIDI_TYPE,
                                         JackPortIsInput, 0);
  jack_ringbuffer_t* ring = port != nullptr ? jack_ringbuffer_create(kRingBytes) : nullptr;
  if (ring == nullptr) {
    error = port == nullptr ? "the JACK server refused our MIDI port" : "out of memory";
    jack_client_close(client);
    return nullptr;
  }
  std::unique_ptr<TJackMidiInput> input(new TJackMidiInput(client, port, ring));
  jack_on_shutdown(client, &TJackMidiInput::Shutdown, input.get());
  if (jack_set_process_callback(client, &TJackMidiInput::Process, input.get()) != 0 ||
      jack_set_port_registration_callback(client, &TJackMidiInput::PortRegistration,
                                          input.get()) != 0) {
    error = "the JACK server refused our callbacks";
    return nullptr;  // the destructor closes the client
  }
  return input;
}

TJackMidiInput::TJackMidiInput(void* client, void* port, void* ring)
    : FClient(client),
      FPort(port),
      FRing(ring),
      FRate(static_cast<double>(jack_get_sample_rate(AsClient(client)))) {
  sem_init(&FWake, 0, 0);
}

TJackMidiInput::~TJackMidiInput() {
  {
    TQuietJack quiet;
    // Returns at once when the server has gone; afterwards no callback runs.
    if (FActive) jack_deactivate(AsClient(FClient));
    if (FWorker.joinable()) {
      FStopping.store(true, std::memory_order_release);
      sem_post(&FWake);
      FWorker.join();
    }
    jack_client_close(AsClient(FClient));
  }
  jack_ringbuffer_free(AsRing(FRing));
  sem_destroy(&FWake);
}

bool TJackMidiInput::Start() {
  if (FActive) return true;
  if (FServerGone.load(std::memory_order_acquire)) return false;
  // The worker first: the process callback may run as soon as the client is active.
  FWorker = std::thread([this] { Work(); });
  FActive = jack_activate(AsClient(FClient)) == 0;
  return FActive;
}

std::string TJackMidiInput::PortName() const { return jack_port_name(AsPort(FPort)); }

std::vector<TMidiSource> TJackMidiInput::Sources() {
  std::vector<TMidiSource> sources;
  if (FServerGone.load(std::memory_order_acquire)) return sources;
  const char** ports =
      jack_get_ports(AsClient(FClient), nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
  if (ports == nullptr) return sources;
  const std::string own = std::string(jack_get_client_name(AsClient(FClient))) + ":";
  for (const char** p = ports; *p != nullptr; ++p) {
    const std::string name = *p;
    if (name.compare(0, own.size(), own) == 0) continue;
    sources.push_back({name, name});
  }
  jack_free(static_cast<void*>(ports));
  return sources;
}

bool TJackMidiInput::Connect(const std::string& sourceId) {
  if (FServerGone.load(std::memory_order_acquire)) return false;
  jack_port_disconnect(AsClient(FClient), AsPort(FPort));
  if (sourceId.empty()) return true;
  jack_port_t* source = jack_port_by_name(AsClient(FClient), sourceId.c_str());
  if (source == nullptr || (jack_port_flags(source) & JackPortIsOutput) == 0 ||
      std::strcmp(jack_port_type(source), JACK_DEFAULT_MIDI_TYPE) != 0 ||
      jack_port_is_mine(AsClient(FClient), source) != 0)
    return false;
  const int r = jack_connect(AsClient(FClient), sourceId.c_str(), jack_port_name(AsPort(FPort)));
  return r == 0 || r == EEXIST;
}

std::string TJackMidiInput::Connected() {
  if (FServerGone.load(std::memory_order_acquire)) return {};
  const char** connections = jack_port_get_all_connections(AsClient(FClient), AsPort(FPort));
  if (connections == nullptr) return {};
  std::string first = connections[0] != nullptr ? connections[0] : "";
  jack_free(static_cast<void*>(connections));
  return first;
}

int TJackMidiInput::Process(std::uint32_t frames, void* arg) {
  // The server's real-time thread: copies and counts, never waits.
  auto* self = static_cast<TJackMidiInput*>(arg);
  void* buffer = jack_port_get_buffer(AsPort(self->FPort), frames);
  RingTake(buffer);  // written by the source's client in this cycle
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  if (count == 0) {
    RingHandOn(buffer);  // back to the source's client for its next cycle
    return 0;
  }
  // The cycle began when the server's driver woke up: the span since then is
  // measured on JACK's clock and taken back from ours, read now. The
  // server's cycle times (jack_frames_to_time) come from a slow filter over
  // the wake-ups, which a server that shifts its cycles (after an overrun,
  // the dummy driver after any late cycle) leaves milliseconds off for
  // seconds.
  const double nsPerFrame = 1e9 / self->FRate;
  const std::int64_t cycleStart =
      std::chrono::duration_cast<std::chrono::nanoseconds>(TMidiClock::now().time_since_epoch())
          .count() -
      static_cast<std::int64_t>(jack_frames_since_cycle_start(AsClient(self->FClient)) * nsPerFrame);
  jack_ringbuffer_t* ring = AsRing(self->FRing);
  RingTake(ring);  // the space the worker has read out
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event{};
    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
    TRingEvent copy;
    copy.Time = cycleStart + static_cast<std::int64_t>(event.time * nsPerFrame);
    copy.Size = static_cast<std::uint32_t>(std::min(event.size, sizeof copy.Bytes));
    std::memcpy(copy.Bytes, event.buffer, copy.Size);
    if (jack_ringbuffer_write_space(ring) < sizeof copy) {
      self->FOverflows.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&copy), sizeof copy);
  }
  RingHandOn(buffer);
  RingHandOn(ring);
  sem_post(&self->FWake);
  return 0;
}

void TJackMidiInput::PortRegistration(std::uint32_t, int, void* arg) {
  // JACK's notification thread: the worker lists and reports.
  auto* self = static_cast<TJackMidiInput*>(arg);
  self->FSourcesChanged.store(true, std::memory_order_release);
  sem_post(&self->FWake);
}

void TJackMidiInput::Shutdown(void* arg) {
  // No JACK call is allowed here; every source is gone with the server.
  auto* self = static_cast<TJackMidiInput*>(arg);
  self->FServerGone.store(true, std::memory_order_release);
  self->FSourcesChanged.store(true, std::memory_order_release);
  sem_post(&self->FWake);
}

void TJackMidiInput::Work() {
  while (!FStopping.load(std::memory_order_acquire)) {
    while (sem_wait(&FWake) != 0 && errno == EINTR) {
    }
    Drain();
    if (FSourcesChanged.exchange(false, std::memory_order_acq_rel) && OnSourcesChanged)
      OnSourcesChanged();
  }
}

void TJackMidiInput::Drain() {
  jack_ringbuffer_t* ring = AsRing(FRing);
  RingTake(ring);
  TRingEvent event;
  while (jack_ringbuffer_read(ring, reinterpret_cast<char*>(&event), sizeof event) ==
         sizeof event) {
    const TMidiTime time{std::chrono::duration_cast<TMidiClock::duration>(
        std::chrono::nanoseconds(event.Time))};
    FReader.Read(event.Bytes, event.Size, [&](const TMidiNoteOn& noteOn) {
      if (OnNoteOn) OnNoteOn(noteOn.Note, noteOn.Velocity, time);
    });
    // JACK hands over whole messages: nothing cut short runs on into the next.
    FReader.Reset();
  }
  RingHandOn(ring);
}
