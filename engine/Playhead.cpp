/*
 * Keeps played steps in a fixed ring under one lock: the worker appends, and the reader takes
 * those whose due time plus latency has passed.
 */
#include "engine/Playhead.h"

void TPlayhead::StepPlayed(int step, TMidiTime due) {
  std::lock_guard lock(FMutex);
  // When the ring is full, the oldest step is dropped so the newest still fits.
  if (FCount == kWaiting) {
    FFirst = (FFirst + 1) % kWaiting;
    --FCount;
  }
  FWaiting[(FFirst + FCount) % kWaiting] = {step, due};
  ++FCount;
}

void TPlayhead::Clear() {
  std::lock_guard lock(FMutex);
  FFirst = 0;
  FCount = 0;
  FShown = kNoStep;
}

TPlayhead::TView TPlayhead::At(TMidiTime now, TMidiClock::duration latency) {
  std::lock_guard lock(FMutex);
  while (FCount > 0 && FWaiting[FFirst].Due + latency <= now) {
    FShown = FWaiting[FFirst].Step;
    FFirst = (FFirst + 1) % kWaiting;
    --FCount;
  }
  TView view;
  view.Step = FShown;
  if (FCount > 0) view.NextAt = FWaiting[FFirst].Due + latency;
  return view;
}
