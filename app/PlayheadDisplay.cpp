/*
 * StepPlayed records each step in the TPlayhead from any thread and posts at most one queued
 * Follow at a time. Follow asks which step is heard now, allowing for the latency, updates every
 * row, and arms a single-shot timer for the next step's time.
 */
#include "app/PlayheadDisplay.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/EditorControls.h"

TPlayheadDisplay::TPlayheadDisplay(std::span<TPatternLabel* const> rows,
                                   std::function<TMidiClock::duration()> latency)
    : FRows(rows.begin(), rows.end()), FLatency(std::move(latency)) {
  FNextStep.setSingleShot(true);
  // A precise timer keeps millisecond accuracy, so the mark lands when the step is heard.
  FNextStep.setTimerType(Qt::PreciseTimer);
  connect(&FNextStep, &QTimer::timeout, this, [this] { Follow(); });
}

void TPlayheadDisplay::StepPlayed(int step, TMidiTime due) {
  FPlayhead.StepPlayed(step, due);
  if (!FFollowPosted.exchange(true)) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared before Follow reads the playhead, so a step recorded during Follow posts a new
          // call instead of being missed.
          FFollowPosted.store(false);
          Follow();
        },
        Qt::QueuedConnection);
  }
}

void TPlayheadDisplay::Clear() {
  FPlayhead.Clear();
  FNextStep.stop();
  FShown = TPlayhead::kNoStep;
  for (TPatternLabel* row : FRows) row->SetPlayheadStep(FShown);
}

void TPlayheadDisplay::Follow() {
  const TMidiTime now = TMidiClock::now();
  const TPlayhead::TView view = FPlayhead.At(now, FLatency());
  if (view.Step != FShown) {
    FShown = view.Step;
    for (TPatternLabel* row : FRows) row->SetPlayheadStep(FShown);
  }
  if (!view.NextAt) return;
  // Rounded up: a mark early by a fraction of a millisecond would find its
  // step not yet due and wait again.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*view.NextAt - now);
  // A step already past gives a negative wait; it starts at 0, so Follow runs again on the next
  // pass of the loop.
  FNextStep.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
}
