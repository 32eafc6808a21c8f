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

struct TAudioFormat {
  double SampleRate = 48000.0;
  int BlockFrames = 128;  // asked for at a time
  int Periods = 8;        // blocks buffered, where the output lets us choose
  // Where the output keeps a buffer of its own choosing (PulseAudio): what it
  // keeps queued at first, and how far it may grow it, in steps, when the
  // stream runs dry.
  std::chrono::microseconds Buffer{16000};
  std::chrono::microseconds MaxBuffer{91000};
};

class TAudioOutput {
 public:
  using TClock = std::chrono::steady_clock;
  // What an output tells with each block.
  struct TBlockTiming {
    // How long until the block's first frame is heard, where the output can tell.
    std::optional<TClock::duration> Heard;
    // The block is the first of a stream the output opened again after its
    // server came back: the frames start over, on a clock of their own.
    bool NewStream = false;
    // How much the output has grown its buffer since it opened (it ran dry):
    // blocks are rendered that much further ahead of the sound from now on.
    TClock::duration Grown{};
  };
  // Renders frames into left and right.
  using TRenderFn =
      std::function<void(float* left, float* right, int frames, const TBlockTiming& timing)>;

  // Stops: no render call runs once this returns.
  virtual ~TAudioOutput() = default;
  // The output stopped by itself (its server went away); open another.
  // One that waits for its server to come back has not failed.
  virtual bool Failed() const = 0;
  // false while the output waits for a server that went away: nothing is
  // rendered or heard meanwhile, and it plays a new stream once the server
  // is back.
  virtual bool Connected() const { return true; }
  // The rate the output really runs at, which may not be the one asked for
  // (a JACK server runs at its own).
  virtual double SampleRate() const = 0;
};

// nullptr when the output does not open.
using TAudioOutputOpener =
    std::function<std::unique_ptr<TAudioOutput>(const TAudioFormat&, TAudioOutput::TRenderFn)>;

struct TNamedAudioOutput {
  std::string Name;
  TAudioOutputOpener Open;
};
using TAudioOutputTable = std::vector<TNamedAudioOutput>;
