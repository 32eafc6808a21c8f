#pragma once
// Records the default sink's monitor of the PulseAudio server that
// PULSE_SERVER names (a test's own, see TPrivatePulseServer) on a thread of
// its own, and tells when the sink played each frame, on the monotonic
// clock. The recording ends by itself when the server goes away.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class TPulseMonitorRecorder {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr int kRate = 48000;

  // Connects and starts recording; returns once it records, or has given up
  // (see Started).
  TPulseMonitorRecorder();
  // Stops at once, the server there or not.
  ~TPulseMonitorRecorder();
  TPulseMonitorRecorder(const TPulseMonitorRecorder&) = delete;
  TPulseMonitorRecorder& operator=(const TPulseMonitorRecorder&) = delete;

  // The server took the recording stream.
  bool Started() const;
  // Frames recorded so far.
  std::int64_t Recorded() const;
  // What was recorded so far: stereo frames, left and right interleaved.
  std::vector<float> Frames() const;
  // When the sink played frame `frame` of the recording.
  TClock::time_point FrameTime(std::int64_t frame) const;

 private:
  struct State;
  std::unique_ptr<State> FState;
};
