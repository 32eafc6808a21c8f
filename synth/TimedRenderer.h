#pragma once
// Messages with due times in, audio blocks out: each message is applied at
// the frame its due time maps to on the stream's clock (TStreamClock), so
// neither the sender's wake-up delays nor the audio output's are heard.
// Messages never overtake each other: every message is taken from the queue
// and applied in one hold of the lock, whoever applies it (the audio thread,
// a flush, a message applied at once), so the synthesizer gets them in the
// order they came. The audio thread waits at most for what another thread
// applies under the lock: one message, or a flush of those waiting (about the
// latency's worth while a stream plays).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "midi/MidiDevice.h"
#include "rt/PriorityInheritanceMutex.h"
#include "synth/StreamClock.h"

// What the renderer plays on: a synthesizer that takes a message at once and
// renders stereo audio on request.
class TSynthTarget {
 public:
  virtual ~TSynthTarget() = default;
  virtual void Apply(std::uint32_t message) = 0;
  // Renders the next `frames` frames into left[offset..] and right[offset..].
  virtual void Write(float* left, float* right, int offset, int frames) = 0;
};

class TTimedRenderer {
 public:
  using TClock = TMidiClock;

  TTimedRenderer(TSynthTarget& synth, double sampleRate, TClock::duration latency);
  TTimedRenderer(const TTimedRenderer&) = delete;
  TTimedRenderer& operator=(const TTimedRenderer&) = delete;

  // The next block begins a new stream: its frame 0, its own clock.
  // `resumed`: it takes over from a stream whose server went away and came
  // back; notes whose frames went by meanwhile stay unheard, so that the
  // first note heard again lies on the beat's grid.
  void Restart(bool resumed = false);
  // The frames are rendered at this rate from the next stream on (the output
  // that opened runs at it); call between Restart and the stream's first block.
  void SetSampleRate(double sampleRate);
  // Messages are heard `latency` after they are due from the next block on
  // (an output that grew its buffer renders further ahead).
  void SetLatency(TClock::duration latency);
  // Plays `message` at the frame `due` maps to. `at_once_when_empty`: with
  // nothing waiting it is applied now instead (no stream plays it).
  void Queue(TMidiTime due, std::uint32_t message, bool atOnceWhenEmpty = false);
  // Renders the next block as heard `heard` from `now`, where the output
  // says so (see TStreamClock). Called by one thread at a time.
  void RenderBlock(float* left, float* right, int frames, TClock::time_point now,
                   std::optional<TClock::duration> heard = std::nullopt);
  // Plays every waiting message now, in order.
  void Flush();
  // No stream plays (the output waits for its server): the frames of the
  // messages due before `before` have gone by unheard. Their note-ons are
  // skipped, the rest applied, in order.
  void PassUnheard(TMidiTime before);
  // Drops every waiting message.
  void Clear();
  bool Empty() const;

  // Messages that came after their frame was rendered.
  std::uint64_t LateMessages() const { return FLateMessages.load(std::memory_order_relaxed); }
  // Note-ons skipped because a newer step was overdue with them (the stream
  // began to sound after several steps were due), or because they were due
  // while no stream played or before a resumed stream's first frame.
  std::uint64_t SkippedNotes() const { return FSkippedNotes.load(std::memory_order_relaxed); }

 private:
  struct TTimed {
    TMidiTime Due;
    std::uint32_t Word = 0;
  };

  void FlushLocked();
  TTimed PopLocked();

  TSynthTarget& FSynth;
  // A ring of messages waiting for their frame. The senders that hold it
  // (the timer's worker, the main thread's flushes) run at the audio
  // thread's priority while it waits.
  mutable TPriorityInheritanceMutex FMutex;
  std::vector<TTimed> FQueue;
  std::size_t FHead = 0;
  std::size_t FSize = 0;
  TClock::duration FLatency;
  TStreamClock FClock;
  bool FFreshStream = true;
  bool FResumedStream = false;
  std::int64_t FLastFrame = 0;  // messages never overtake each other
  std::atomic<std::uint64_t> FLateMessages{0};
  std::atomic<std::uint64_t> FSkippedNotes{0};
};
