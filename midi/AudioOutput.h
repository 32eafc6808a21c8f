#pragma once
// An audio output of the synthesizer: once open, it asks for each block of
// stereo audio on a thread of its own until it is destroyed, and tells when
// it has failed. Outputs are opened by name through a table of openers.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AudioFormat {
  double SampleRate = 48000.0;
  int BlockFrames = 128;  // asked for at a time
  int Periods = 8;        // blocks buffered, where the output lets us choose
};

class AudioOutput {
 public:
  using Clock = std::chrono::steady_clock;
  // Renders frames into left and right; `heard` is how long until the first
  // of them is heard, where the output can tell.
  using RenderFn = std::function<void(float* left, float* right, int frames,
                                      std::optional<Clock::duration> heard)>;

  // Stops: no render call runs once this returns.
  virtual ~AudioOutput() = default;
  // The output stopped by itself (its server went away); open another.
  virtual bool Failed() const = 0;
  // The rate the output really runs at, which may not be the one asked for
  // (a JACK server runs at its own).
  virtual double SampleRate() const = 0;
};

// nullptr when the output does not open.
using AudioOutputOpener =
    std::function<std::unique_ptr<AudioOutput>(const AudioFormat&, AudioOutput::RenderFn)>;

struct NamedAudioOutput {
  std::string Name;
  AudioOutputOpener Open;
};
using AudioOutputTable = std::vector<NamedAudioOutput>;
