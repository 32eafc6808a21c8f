#pragma once
// Output "manual", for tests that render by hand: each Render asks the open
// output for the next frames at once, on the output's own thread. The frames
// are heard as they are rendered: frame 0 when the output opened, the next
// ones at the sample rate from there, however fast they are rendered.

#include <chrono>
#include <memory>

#include "audio/AudioOutput.h"
#include "synth/SynthDevice.h"

class TManualAudioOutput {
 public:
  TManualAudioOutput();
  ~TManualAudioOutput();
  TManualAudioOutput(const TManualAudioOutput&) = delete;
  TManualAudioOutput& operator=(const TManualAudioOutput&) = delete;

  TNamedAudioOutput Named();
  // Renders the next frames of the open output; false when none is open.
  bool Render(float* left, float* right, int frames);
  // Renders, unheard, until the frame heard at `when` is rendered; false
  // when no output is open.
  bool RenderThrough(TAudioOutput::TClock::time_point when);
  // When frame 0 of the open output is heard; the epoch when none is open.
  TAudioOutput::TClock::time_point FirstFrameHeard() const;
  // The open output grows its buffer by `step`, as one that ran dry does:
  // its next blocks tell so. False when none is open.
  bool Grow(TAudioOutput::TClock::duration step);
  // The format the last output was opened with.
  TAudioFormat LastFormat() const;

 private:
  class Output;
  struct State;
  std::shared_ptr<State> FState;
};

// A synthesizer device played only through `output`: it opens with the
// device, and never pauses while a test runs.
TSynthDeviceConfig RenderedByHand(TManualAudioOutput& output);
