#pragma once
// A second JACK client in the test that records what arrives at its two
// input ports, as the sound card would hear it: up to a fixed number of
// frames, into memory taken beforehand (the process callback must not
// allocate).

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

// The clients of one process hand a port's buffer between writer and reader,
// cycle after cycle, through libjack's own futexes, which ThreadSanitizer
// does not see. Each side takes the buffer before touching it and hands it
// on afterwards.
inline void JackBufferTake([[maybe_unused]] const float* buffer) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<float*>(buffer));
#endif
}
inline void JackBufferHandOn([[maybe_unused]] const float* buffer) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<float*>(buffer));
#endif
}

class TJackCapture {
 public:
  explicit TJackCapture(std::size_t frames) : FLeft(frames), FRight(frames) {
    jack_status_t status{};
    FClient = jack_client_open("velmora-capture", JackNoStartServer, &status);
    if (FClient == nullptr) return;
    FInLeft = jack_port_register(FClient, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    FInRight = jack_port_register(FClient, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (FInLeft == nullptr || FInRight == nullptr ||
        jack_set_process_callback(FClient, &TJackCapture::Process, this) != 0 ||
        jack_set_xrun_callback(FClient, &TJackCapture::Xrun, this) != 0 ||
        jack_activate(FClient) != 0) {
      jack_client_close(FClient);
      FClient = nullptr;
    }
  }
  ~TJackCapture() {
    if (FClient != nullptr) jack_client_close(FClient);
  }
  TJackCapture(const TJackCapture&) = delete;
  TJackCapture& operator=(const TJackCapture&) = delete;

  bool Ok() const { return FClient != nullptr; }
  jack_client_t* Client() const { return FClient; }

  // Names of the ports connected to a port, e.g. the sound card's "system:playback_1".
  std::vector<std::string> ConnectionsOf(const std::string& port) const {
    std::vector<std::string> names;
    jack_port_t* p = jack_port_by_name(FClient, port.c_str());
    if (p == nullptr) return names;
    const char** connections = jack_port_get_all_connections(FClient, p);
    if (connections == nullptr) return names;
    for (const char** c = connections; *c != nullptr; ++c) names.emplace_back(*c);
    jack_free(connections);
    return names;
  }

  // A port's playback latency in frames (its largest).
  jack_nframes_t PlaybackLatency(const std::string& port) const {
    jack_latency_range_t range{};
    if (jack_port_t* p = jack_port_by_name(FClient, port.c_str()))
      jack_port_get_latency_range(p, JackPlaybackLatency, &range);
    return range.max;
  }

  // Records from these output ports on.
  bool ConnectFrom(const std::string& left, const std::string& right) {
    return jack_connect(FClient, left.c_str(), jack_port_name(FInLeft)) == 0 &&
           jack_connect(FClient, right.c_str(), jack_port_name(FInRight)) == 0;
  }

  // Frames recorded so far; the first that many of Left() and Right() are final.
  std::size_t Recorded() const { return FRecorded.load(std::memory_order_acquire); }
  // The server's frame that Left()[0] and Right()[0] were; valid once a
  // frame is recorded.
  jack_nframes_t FirstFrame() const { return FFirstFrame.load(std::memory_order_acquire); }
  const std::vector<float>& Left() const { return FLeft; }
  const std::vector<float>& Right() const { return FRight; }
  // Cycles the server reported late (overruns) since the capture began.
  int Xruns() const { return FXruns.load(std::memory_order_acquire); }
  // Frames recorded when each of the first kXrunsKept overruns was reported
  // (a little after the cycle it hit).
  std::vector<std::size_t> XrunFrames() const {
    const int n = std::min(Xruns(), kXrunsKept);
    return std::vector<std::size_t>(FXrunFrames, FXrunFrames + n);
  }

 private:
  static int Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<TJackCapture*>(arg);
    const auto* left = static_cast<const float*>(jack_port_get_buffer(self->FInLeft, frames));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(self->FInRight, frames));
    JackBufferTake(left);
    JackBufferTake(right);
    std::size_t at = self->FRecorded.load(std::memory_order_relaxed);
    if (at == 0) self->FFirstFrame.store(jack_last_frame_time(self->FClient), std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames && at < self->FLeft.size(); ++i, ++at) {
      self->FLeft[at] = left[i];
      self->FRight[at] = right[i];
    }
    JackBufferHandOn(left);
    JackBufferHandOn(right);
    self->FRecorded.store(at, std::memory_order_release);
    return 0;
  }

  static int Xrun(void* arg) {
    auto* self = static_cast<TJackCapture*>(arg);
    const int n = self->FXruns.load(std::memory_order_relaxed);
    if (n < kXrunsKept) self->FXrunFrames[n] = self->FRecorded.load(std::memory_order_acquire);
    self->FXruns.store(n + 1, std::memory_order_release);  // reported on one thread only
    return 0;
  }

  static constexpr int kXrunsKept = 64;

  std::vector<float> FLeft, FRight;
  jack_client_t* FClient = nullptr;
  jack_port_t* FInLeft = nullptr;
  jack_port_t* FInRight = nullptr;
  std::atomic<std::size_t> FRecorded{0};
  std::atomic<jack_nframes_t> FFirstFrame{0};
  std::atomic<int> FXruns{0};
  std::size_t FXrunFrames[kXrunsKept] = {};
};
