#include "app/PlayheadDisplay.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/EditorControls.h"

TPlayheadDisplay::TPlayheadDisplay(std::span<TPatternLabel* const> Rows,
                                   std::function<TMidiClock::duration()> Latency)
    : FRows(Rows.begin(), Rows.end()), FLatency(std::move(Latency)) {
  NextStep.setSingleShot(true);
  NextStep.setTimerType(Qt::PreciseTimer);
  connect(&NextStep, &QTimer::timeout, this, [this] { Follow(); });
}

void TPlayheadDisplay::StepPlayed(int Step, TMidiTime Due) {
  Playhead.StepPlayed(Step, Due);
  if (!FollowPosted.exchange(true)) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          FollowPosted.store(false);
          Follow();
        },
        Qt::QueuedConnection);
  }
}

void TPlayheadDisplay::Clear() {
  Playhead.Clear();
  NextStep.stop();
  Shown = TPlayhead::kNoStep;
  for (TPatternLabel* row : FRows) row->SetPlayheadStep(Shown);
}

void TPlayheadDisplay::Follow() {
  const TMidiTime now = TMidiClock::now();
  const TPlayhead::TView view = Playhead.At(now, FLatency());
  if (view.Step != Shown) {
    Shown = view.Step;
    for (TPatternLabel* row : FRows) row->SetPlayheadStep(Shown);
  }
  if (!view.NextAt) return;
  // Rounded up: a mark early by a fraction of a millisecond would find its
  // step not yet due and wait again.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*view.NextAt - now);
  NextStep.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
}
