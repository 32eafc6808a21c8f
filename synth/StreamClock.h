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

class StreamClock {
 public:
  using Clock = std::chrono::steady_clock;

  StreamClock(double sample_rate, Clock::duration latency)
      : rate_(sample_rate), latency_(Seconds(latency)) {}

  // From now on a message due at t sounds at the frame heard at t + latency.
  void SetLatency(Clock::duration latency) { latency_ = Seconds(latency); }

  // A new stream: its frame 0 is about to be rendered at `now`.
  void Restart(Clock::time_point now) {
    start_ = now;
    last_block_ = now;
    rendered_ = 0;
    lead_ = -std::numeric_limits<double>::infinity();
    told_ = false;
  }

  // The output thread is about to render the frames from Rendered() on...
  void BeginBlock(Clock::time_point now) {
    const double sunk = lead_ - kLeadSinkPerSecond * Seconds(now - last_block_);
    const double lead = LeadAt(now, {});
    lead_ = lead > sunk ? lead : sunk;
    last_block_ = now;
  }
  // ...which will be heard `heard` from now, where the output says so.
  // An output that has said it before and cannot say now (PulseAudio knows
  // no figure while its stream has run dry) keeps the lead it had: it is
  // steady while the stream plays. One that has never said is estimated.
  void BeginBlock(Clock::time_point now, std::optional<Clock::duration> heard) {
    if (heard) {
      lead_ = LeadAt(now, *heard);
      last_block_ = now;
      told_ = true;
    } else if (!told_) {
      BeginBlock(now);
    }
  }
  void EndBlock(int frames) { rendered_ += frames; }

  // Frames rendered so far: the next frame to render.
  std::int64_t Rendered() const { return rendered_; }

  // The frame at which a message due at `due` sounds.
  std::int64_t FrameOf(Clock::time_point due) const {
    const double seconds = Seconds(due - start_) + lead_ + latency_;
    return static_cast<std::int64_t>(seconds * rate_ + 0.5);
  }

 private:
  // 0.1 ms per second: a shift of 12 microseconds over a 125 ms step.
  static constexpr double kLeadSinkPerSecond = 1e-4;

  double LeadAt(Clock::time_point now, Clock::duration heard) const {
    return rendered_ / rate_ - Seconds(now + heard - start_);
  }
  static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

  double rate_;
  double latency_;
  Clock::time_point start_{};
  Clock::time_point last_block_{};
  std::int64_t rendered_ = 0;
  double lead_ = 0.0;
  bool told_ = false;  // the output has said when a block is heard
};
