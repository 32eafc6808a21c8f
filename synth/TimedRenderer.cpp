#include "synth/TimedRenderer.h"

#include <algorithm>
#include <utility>

#include "synth/RenderAtFrames.h"
#include "synth/SynthMessage.h"

namespace {

// Messages that may wait for their frame; far more than a second of playing.
constexpr std::size_t kQueueCapacity = 4096;

}  // namespace

TimedRenderer::TimedRenderer(SynthTarget& synth, double sample_rate, Clock::duration latency)
    : synth_(synth), queue_(kQueueCapacity), latency_(latency), clock_(sample_rate, latency) {}

void TimedRenderer::Restart(bool resumed) {
  std::lock_guard lock(mutex_);
  fresh_stream_ = true;
  resumed_stream_ = resumed;
}

void TimedRenderer::SetSampleRate(double sample_rate) {
  std::lock_guard lock(mutex_);
  clock_ = StreamClock(sample_rate, latency_);
}

void TimedRenderer::SetLatency(Clock::duration latency) {
  std::lock_guard lock(mutex_);
  latency_ = latency;
  clock_.SetLatency(latency);
}

void TimedRenderer::Queue(MidiTime due, std::uint32_t message, bool at_once_when_empty) {
  std::lock_guard lock(mutex_);
  if (at_once_when_empty && size_ == 0) {
    synth_.Apply(message);
    return;
  }
  if (size_ == queue_.size()) FlushLocked();  // no stream takes them
  queue_[(head_ + size_) % queue_.size()] = {due, message};
  ++size_;
}

TimedRenderer::Timed TimedRenderer::PopLocked() {
  const Timed next = queue_[head_];
  head_ = (head_ + 1) % queue_.size();
  --size_;
  return next;
}

// The synthesizer starts a message's sound at its next internal block of 64
// frames, so that is the placement's grain (1.3 ms at 48 kHz).
void TimedRenderer::RenderBlock(float* left, float* right, int frames, Clock::time_point now,
                                std::optional<Clock::duration> heard) {
  std::unique_lock lock(mutex_);
  bool resumed = false;
  if (fresh_stream_) {
    clock_.Restart(now);
    last_frame_ = 0;
    fresh_stream_ = false;
    resumed = std::exchange(resumed_stream_, false);
  }
  clock_.BeginBlock(now, heard);
  const std::int64_t first = clock_.Rendered();
  // An output that began to sound late (some servers take a second or two to
  // take up a new stream) finds several steps overdue at once. It joins the
  // beat at the newest of them: the older steps' notes are skipped rather
  // than all sounding together. One late step alone still plays at once.
  // A stream resumed after its server came back had a beat heard before:
  // it plays none of them, and the next step sounds on that beat's grid.
  MidiTime newest_overdue = MidiTime::min();
  for (std::size_t i = 0, slot = head_; i < size_; ++i, slot = (slot + 1) % queue_.size()) {
    if (clock_.FrameOf(queue_[slot].Due) >= first) break;
    if (IsNoteOn(queue_[slot].Word)) newest_overdue = std::max(newest_overdue, queue_[slot].Due);
  }
  RenderAtFrames(
      first, frames,
      [&]() -> std::optional<std::int64_t> {
        if (size_ == 0) return std::nullopt;
        return std::max(clock_.FrameOf(queue_[head_].Due), last_frame_);
      },
      [&](std::int64_t at, std::int64_t here) {
        const Timed next = PopLocked();
        last_frame_ = at;
        if (resumed && IsNoteOn(next.Word) && clock_.FrameOf(next.Due) < first) {
          skipped_notes_.fetch_add(1, std::memory_order_relaxed);
          return;
        }
        if (IsNoteOn(next.Word) && at < here) {
          if (next.Due < newest_overdue) {
            skipped_notes_.fetch_add(1, std::memory_order_relaxed);
            return;
          }
          late_messages_.fetch_add(1, std::memory_order_relaxed);
        }
        // Taken and applied in one hold of the lock, so a flush or a message
        // applied at once never comes in between. An apply is short; only
        // rendering, which is not, lets the lock go.
        synth_.Apply(next.Word);
      },
      [&](std::int64_t offset, std::int64_t count) {
        lock.unlock();
        synth_.Write(left, right, static_cast<int>(offset), static_cast<int>(count));
        lock.lock();
      });
  clock_.EndBlock(frames);
}

void TimedRenderer::Flush() {
  std::lock_guard lock(mutex_);
  FlushLocked();
}

void TimedRenderer::FlushLocked() {
  while (size_ != 0) synth_.Apply(PopLocked().Word);
}

void TimedRenderer::PassUnheard(MidiTime before) {
  std::lock_guard lock(mutex_);
  while (size_ != 0 && queue_[head_].Due < before) {
    const Timed next = PopLocked();
    if (IsNoteOn(next.Word)) {
      skipped_notes_.fetch_add(1, std::memory_order_relaxed);
    } else {
      synth_.Apply(next.Word);
    }
  }
}

void TimedRenderer::Clear() {
  std::lock_guard lock(mutex_);
  size_ = 0;
  head_ = 0;
}

bool TimedRenderer::Empty() const {
  std::lock_guard lock(mutex_);
  return size_ == 0;
}
