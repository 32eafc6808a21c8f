#pragma once
// Records the default sink's monitor of the PulseAudio server that
// PULSE_SERVER names (a test's own, see PrivatePulseServer) on a thread of
// its own, and tells when the sink played each frame, on the monotonic
// clock. The recording ends by itself when the server goes away.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class PulseMonitorRecorder {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kRate = 48000;

  // Connects and starts recording; returns once it records, or has given up
  // (see Started).
  PulseMonitorRecorder();
  // Stops at once, the server there or not.
  ~PulseMonitorRecorder();
  PulseMonitorRecorder(const PulseMonitorRecorder&) = delete;
  PulseMonitorRecorder& operator=(const PulseMonitorRecorder&) = delete;

  // The server took the recording stream.
  bool Started() const;
  // Frames recorded so far.
  std::int64_t Recorded() const;
  // What was recorded so far: stereo frames, left and right interleaved.
  std::vector<float> Frames() const;
  // When the sink played frame `frame` of the recording.
  Clock::time_point FrameTime(std::int64_t frame) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
