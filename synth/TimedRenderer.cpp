#include "synth/TimedRenderer.h"

#include <algorithm>
#include <utility>

#include "synth/RenderAtFrames.h"
#include "synth/SynthMessage.h"

namespace {

// Messages that may wait for their frame; far more than a second of playing.
constexpr std::size_t kQueueCapacity = 4096;

}  // namespace

TTimedRenderer::TTimedRenderer(TSynthTarget& synth, double sampleRate, TClock::duration latency)
    : FSynth(synth), FQueue(kQueueCapacity), FLatency(latency), FClock(sampleRate, latency) {}

void TTimedRenderer::Restart(bool resumed) {
  std::lock_guard lock(FMutex);
  FFreshStream = true;
  FResumedStream = resumed;
}

void TTimedRenderer::SetSampleRate(double sampleRate) {
  std::lock_guard lock(FMutex);
  FClock = TStreamClock(sampleRate, FLatency);
}

void TTimedRenderer::SetLatency(TClock::duration latency) {
  std::lock_guard lock(FMutex);
  FLatency = latency;
  FClock.SetLatency(latency);
}

void TTimedRenderer::Queue(TMidiTime due, std::uint32_t message, bool atOnceWhenEmpty) {
  std::lock_guard lock(FMutex);
  if (atOnceWhenEmpty && FSize == 0) {
    FSynth.Apply(message);
    return;
  }
  if (FSize == FQueue.size()) FlushLocked();  // no stream takes them
  FQueue[(FHead + FSize) % FQueue.size()] = {due, message};
  ++FSize;
}

TTimedRenderer::TTimed TTimedRenderer::PopLocked() {
  const TTimed next = FQueue[FHead];
  FHead = (FHead + 1) % FQueue.size();
  --FSize;
  return next;
}

// The synthesizer starts a message's sound at its next internal block of 64
// frames, so that is the placement's grain (1.3 ms at 48 kHz).
void TTimedRenderer::RenderBlock(float* left, float* right, int frames, TClock::time_point now,
                                 std::optional<TClock::duration> heard) {
  std::unique_lock lock(FMutex);
  bool resumed = false;
  if (FFreshStream) {
    FClock.Restart(now);
    FLastFrame = 0;
    FFreshStream = false;
    resumed = std::exchange(FResumedStream, false);
  }
  FClock.BeginBlock(now, heard);
  const std::int64_t first = FClock.Rendered();
  // An output that began to sound late (some servers take a second or two to
  // take up a new stream) finds several steps overdue at once. It joins the
  // beat at the newest of them: the older steps' notes are skipped rather
  // than all sounding together. One late step alone still plays at once.
  // A stream resumed after its server came back had a beat heard before:
  // it plays none of them, and the next step sounds on that beat's grid.
  TMidiTime newestOverdue = TMidiTime::min();
  for (std::size_t i = 0, slot = FHead; i < FSize; ++i, slot = (slot + 1) % FQueue.size()) {
    if (FClock.FrameOf(FQueue[slot].Due) >= first) break;
    if (IsNoteOn(FQueue[slot].Word)) newestOverdue = std::max(newestOverdue, FQueue[slot].Due);
  }
  RenderAtFrames(
      first, frames,
      [&]() -> std::optional<std::int64_t> {
        if (FSize == 0) return std::nullopt;
        return std::max(FClock.FrameOf(FQueue[FHead].Due), FLastFrame);
      },
      [&](std::int64_t at, std::int64_t here) {
        const TTimed next = PopLocked();
        FLastFrame = at;
        if (resumed && IsNoteOn(next.Word) && FClock.FrameOf(next.Due) < first) {
          FSkippedNotes.fetch_add(1, std::memory_order_relaxed);
          return;
        }
        if (IsNoteOn(next.Word) && at < here) {
          if (next.Due < newestOverdue) {
            FSkippedNotes.fetch_add(1, std::memory_order_relaxed);
            return;
          }
          FLateMessages.fetch_add(1, std::memory_order_relaxed);
        }
        // Taken and applied in one hold of the lock, so a flush or a message
        // applied at once never comes in between. An apply is short; only
        // rendering, which is not, lets the lock go.
        FSynth.Apply(next.Word);
      },
      [&](std::int64_t offset, std::int64_t count) {
        lock.unlock();
        FSynth.Write(left, right, static_cast<int>(offset), static_cast<int>(count));
        lock.lock();
      });
  FClock.EndBlock(frames);
}

void TTimedRenderer::Flush() {
  std::lock_guard lock(FMutex);
  FlushLocked();
}

void TTimedRenderer::FlushLocked() {
  while (FSize != 0) FSynth.Apply(PopLocked().Word);
}

void TTimedRenderer::PassUnheard(TMidiTime before) {
  std::lock_guard lock(FMutex);
  while (FSize != 0 && FQueue[FHead].Due < before) {
    const TTimed next = PopLocked();
    if (IsNoteOn(next.Word)) {
      FSkippedNotes.fetch_add(1, std::memory_order_relaxed);
    } else {
      FSynth.Apply(next.Word);
    }
  }
}

void TTimedRenderer::Clear() {
  std::lock_guard lock(FMutex);
  FSize = 0;
  FHead = 0;
}

bool TTimedRenderer::Empty() const {
  std::lock_guard lock(FMutex);
  return FSize == 0;
}
