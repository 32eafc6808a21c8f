#pragma once
// A stand-in for a sound card, for tests and harnesses: output "capture", a
// thread that asks for one block per period on the monotonic clock, as an
// audio server would, and keeps what it gets.

#include <mutex>
#include <vector>

#include "audio/AudioOutput.h"

// What the stand-in has captured: frames, left and right interleaved, as
// rendered, over all its starts.
class TCapturedAudio {
 public:
  void Append(const float* left, const float* right, int frames);
  std::vector<float> Frames() const;
  // As an output whose server went away: nothing is asked for or captured
  // until it is back, and then a new stream begins.
  void SetServerAway(bool away);
  bool ServerAway() const;

 private:
  mutable std::mutex FMutex;
  std::vector<float> FFrames;
  bool FAway = false;
};

// `captured` (when given) must outlive the device.
TNamedAudioOutput CaptureAudioOutput(TCapturedAudio* captured);
