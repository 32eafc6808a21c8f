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

class JackCapture {
 public:
  explicit JackCapture(std::size_t frames) : left_(frames), right_(frames) {
    jack_status_t status{};
    client_ = jack_client_open("velmora-capture", JackNoStartServer, &status);
    if (client_ == nullptr) return;
    in_left_ = jack_port_register(client_, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    in_right_ = jack_port_register(client_, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (in_left_ == nullptr || in_right_ == nullptr ||
        jack_set_process_callback(client_, &JackCapture::Process, this) != 0 ||
        jack_set_xrun_callback(client_, &JackCapture::Xrun, this) != 0 ||
        jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  ~JackCapture() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  JackCapture(const JackCapture&) = delete;
  JackCapture& operator=(const JackCapture&) = delete;

  bool Ok() const { return client_ != nullptr; }
  jack_client_t* Client() const { return client_; }

  // Names of the ports connected to a port, e.g. the sound card's "system:playback_1".
  std::vector<std::string> ConnectionsOf(const std::string& port) const {
    std::vector<std::string> names;
    jack_port_t* p = jack_port_by_name(client_, port.c_str());
    if (p == nullptr) return names;
    const char** connections = jack_port_get_all_connections(client_, p);
    if (connections == nullptr) return names;
    for (const char** c = connections; *c != nullptr; ++c) names.emplace_back(*c);
    jack_free(connections);
    return names;
  }

  // A port's playback latency in frames (its largest).
  jack_nframes_t PlaybackLatency(const std::string& port) const {
    jack_latency_range_t range{};
    if (jack_port_t* p = jack_port_by_name(client_, port.c_str()))
      jack_port_get_latency_range(p, JackPlaybackLatency, &range);
    return range.max;
  }

  // Records from these output ports on.
  bool ConnectFrom(const std::string& left, const std::string& right) {
    return jack_connect(client_, left.c_str(), jack_port_name(in_left_)) == 0 &&
           jack_connect(client_, right.c_str(), jack_port_name(in_right_)) == 0;
  }

  // Frames recorded so far; the first that many of Left() and Right() are final.
  std::size_t Recorded() const { return recorded_.load(std::memory_order_acquire); }
  const std::vector<float>& Left() const { return left_; }
  const std::vector<float>& Right() const { return right_; }
  // Cycles the server reported late (overruns) since the capture began.
  int Xruns() const { return xruns_.load(std::memory_order_acquire); }
  // Frames recorded when each of the first kXrunsKept overruns was reported
  // (a little after the cycle it hit).
  std::vector<std::size_t> XrunFrames() const {
    const int n = std::min(Xruns(), kXrunsKept);
    return std::vector<std::size_t>(xrun_frames_, xrun_frames_ + n);
  }

 private:
  static int Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackCapture*>(arg);
    const auto* left = static_cast<const float*>(jack_port_get_buffer(self->in_left_, frames));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(self->in_right_, frames));
    JackBufferTake(left);
    JackBufferTake(right);
    std::size_t at = self->recorded_.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames && at < self->left_.size(); ++i, ++at) {
      self->left_[at] = left[i];
      self->right_[at] = right[i];
    }
    JackBufferHandOn(left);
    JackBufferHandOn(right);
    self->recorded_.store(at, std::memory_order_release);
    return 0;
  }

  static int Xrun(void* arg) {
    auto* self = static_cast<JackCapture*>(arg);
    const int n = self->xruns_.load(std::memory_order_relaxed);
    if (n < kXrunsKept) self->xrun_frames_[n] = self->recorded_.load(std::memory_order_acquire);
    self->xruns_.store(n + 1, std::memory_order_release);  // reported on one thread only
    return 0;
  }

  static constexpr int kXrunsKept = 64;

  std::vector<float> left_, right_;
  jack_client_t* client_ = nullptr;
  jack_port_t* in_left_ = nullptr;
  jack_port_t* in_right_ = nullptr;
  std::atomic<std::size_t> recorded_{0};
  std::atomic<int> xruns_{0};
  std::size_t xrun_frames_[kXrunsKept] = {};
};
