#pragma once
// The synthesizer's own PulseAudio stream (PipeWire desktops answer it too):
// one thread of ours, real-time where it may be, renders small blocks, writes
// them when the server asks and talks to the server itself, so no thread of
// the client library's stands between a block and the server. The buffer is
// ours to choose and the server says how long until each block is heard. The
// thread also keeps the buffer filled on its own clock: the server asks at
// the latest moment, from a thread of its own that is not always on time.
// Where the machine keeps our thread waiting longer than the buffer lasts
// all the same, the buffer grows.
// FluidSynth's PulseAudio driver asks for a buffer of one block, which the
// server cannot keep filled under ordinary load; every drop-out then delays
// all that follows.
//
// A server that goes away (killed, or restarted with the desktop session) is
// waited for on the same thread: it is looked for every kPulseAudioRetry, and
// once it answers a new stream of the same format plays.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "audio/AudioOutput.h"

// The synthesizer's output "pulseaudio": blocks of format.BlockFrames, about
// format.Buffer queued at first, whole blocks rounded up, growing by
// kPulseAudioGrowStep up to format.MaxBuffer each time the stream runs dry.
// nullptr when no server answers.
std::unique_ptr<TAudioOutput> OpenPulseAudioOutput(const TAudioFormat& format,
                                                   TAudioOutput::TRenderFn render);

// How often a server that went away is looked for.
inline constexpr std::chrono::milliseconds kPulseAudioRetry{250};

// What the buffer grows by when the stream runs dry: enough that a machine
// whose threads wait a few milliseconds longer than the buffer lasts is
// caught up with in a step or two, small enough that the one interval that
// moves by it is barely heard.
inline constexpr std::chrono::microseconds kPulseAudioGrowStep{8000};

class TPulseAudioOutput final : public TAudioOutput {
 public:
  struct TFormat {
    double SampleRate = 48000.0;
    int BlockFrames = 240;   // rendered and written at a time
    int BufferFrames = 480;  // what the server keeps queued ahead of the sound, at first
    // When the stream runs dry (the server says so) or nearly (a refill
    // finds less than a quarter of the buffer queued), the buffer grows by
    // GrowFrames, up to MaxBufferFrames; 0: it never grows.
    int GrowFrames = 0;
    int MaxBufferFrames = 480;
  };

  // Connects to the default server (never starting one) and starts the
  // thread; nullptr when no server answers within a second or two.
  static std::unique_ptr<TPulseAudioOutput> Open(const TFormat& format, TRenderFn render);
  // Returns at once, even while the server is away: the thread is woken, not
  // waited on for a block, a retry or a server that does not answer.
  ~TPulseAudioOutput() override;
  // The client library's loop broke; the thread has ended. A server that
  // goes away is no failure: it is waited for.
  bool Failed() const override { return FFailed.load(std::memory_order_acquire); }
  // Playing to a server, not waiting for one.
  bool Connected() const override { return FConnected.load(std::memory_order_acquire); }
  // The server resamples whatever rate it is given.
  double SampleRate() const override { return FFormat.SampleRate; }
  // What the server is asked to keep queued now.
  int BufferFrames() const { return FBufferFramesShown.load(std::memory_order_acquire); }
  TPulseAudioOutput(const TPulseAudioOutput&) = delete;
  TPulseAudioOutput& operator=(const TPulseAudioOutput&) = delete;

 private:
  struct Server;  // the client library's objects, kept out of this header

  TPulseAudioOutput(const TFormat& format, TRenderFn render, std::unique_ptr<Server> server);
  void Run();
  // Our callbacks on the stream just connected.
  void Attach();
  // The server went away: waits for it to answer again and connects a new
  // stream; false when asked to quit first.
  bool Reconnect();
  // Renders and writes whole blocks while the server asks for them, or while
  // less than the buffer less a block is queued; grows the buffer first
  // where the stream ran dry or nearly.
  void Fill();
  // The stream ran dry or nearly: a larger buffer, where it may still grow.
  void Grow();
  // How long until the next frame written is heard, where the server says.
  std::optional<TClock::duration> Heard();

  const TFormat FFormat;
  const TRenderFn FRender;
  const std::unique_ptr<Server> FServer;
  std::vector<float> FLeft, FRight, FInterleaved;  // the output thread's
  TClock::time_point FLastTimingRequest{};         // the output thread's
  bool FWriteFailed = false;                       // the output thread's
  bool FNewStream = false;  // the next block is a reconnected stream's first; the output thread's
  // The buffer asked for and how much it grew since the output opened; the
  // output thread's.
  int FBufferFrames;
  int FGrownFrames = 0;
  bool FRanDry = false;            // the server said so; the output thread's
  std::int64_t FStreamFrames = 0;  // written since the stream connected; the output thread's
  std::atomic<int> FBufferFramesShown;
  const std::chrono::microseconds FRefillEvery;
  TClock::time_point FNextRefill{};  // the output thread's
  std::atomic<bool> FQuit{false};
  std::atomic<bool> FFailed{false};
  std::atomic<bool> FConnected{true};
  std::thread FThread;
};
