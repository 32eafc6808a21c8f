#pragma once
// Maps the monotonic clock onto an audio stream's frames, so a message due at
// time t sounds at the frame heard at t plus one constant latency.
//
// An output thread renders ahead of what is heard by however much audio the
// server buffers: the lead. Where the output tells how long until a block is
// heard (PulseAudio does, from its own clock), the lead follows from that at
// every block, steady to a few microseconds once the stream plays. Otherwise
// it is estimated from the blocks' timing alone, and the latency must cover
// the output's buffer too: seen from the monotonic clock the lead jitters
// with every wake-up of the output thread, and its largest recent value is
// what it really is (a late wake-up only makes it look smaller). That
// estimate follows new highs at once and sinks very slowly, so a sound card
// whose clock runs a little slower than ours is followed too, without
// audible steps.

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

class TStreamClock {
 public:
  using TClock = std::chrono::steady_clock;

  TStreamClock(double sampleRate, TClock::duration latency)
      : FRate(sampleRate), FLatency(Seconds(latency)) {}

  // From now on a message due at t sounds at the frame heard at t + latency.
  void SetLatency(TClock::duration latency) { FLatency = Seconds(latency); }

  // A new stream: its frame 0 is about to be rendered at `now`.
  void Restart(TClock::time_point now) {
    FStart = now;
    FLastBlock = now;
    FRendered = 0;
    FLead = -std::numeric_limits<double>::infinity();
    FTold = false;
  }

  // The output thread is about to render the frames from Rendered() on...
  void BeginBlock(TClock::time_point now) {
    const double sunk = FLead - kLeadSinkPerSecond * Seconds(now - FLastBlock);
    const double lead = LeadAt(now, {});
    FLead = lead > sunk ? lead : sunk;
    FLastBlock = now;
  }
  // ...which will be heard `heard` from now, where the output says so.
  // An output that has said it before and cannot say now (PulseAudio knows
  // no figure while its stream has run dry) keeps the lead it had: it is
  // steady while the stream plays. One that has never said is estimated.
  void BeginBlock(TClock::time_point now, std::optional<TClock::duration> heard) {
    if (heard) {
      FLead = LeadAt(now, *heard);
      FLastBlock = now;
      FTold = true;
    } else if (!FTold) {
      BeginBlock(now);
    }
  }
  void EndBlock(int frames) { FRendered += frames; }

  // Frames rendered so far: the next frame to render.
  std::int64_t Rendered() const { return FRendered; }

  // The frame at which a message due at `due` sounds.
  std::int64_t FrameOf(TClock::time_point due) const {
    const double seconds = Seconds(due - FStart) + FLead + FLatency;
    return static_cast<std::int64_t>(seconds * FRate + 0.5);
  }

 private:
  // 0.1 ms per second: a shift of 12 microseconds over a 125 ms step.
  static constexpr double kLeadSinkPerSecond = 1e-4;

  double LeadAt(TClock::time_point now, TClock::duration heard) const {
    return FRendered / FRate - Seconds(now + heard - FStart);
  }
  static double Seconds(TClock::duration d) { return std::chrono::duration<double>(d).count(); }

  double FRate;
  double FLatency;
  TClock::time_point FStart{};
  TClock::time_point FLastBlock{};
  std::int64_t FRendered = 0;
  double FLead = 0.0;
  bool FTold = false;  // the output has said when a block is heard
};
