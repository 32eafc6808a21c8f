#include "engine/Playhead.h"

void TPlayhead::StepPlayed(int Step, MidiTime Due) {
  std::lock_guard Lock(Mutex);
  if (Count == kWaiting) {
    First = (First + 1) % kWaiting;
    --Count;
  }
  Waiting[(First + Count) % kWaiting] = {Step, Due};
  ++Count;
}

void TPlayhead::Clear() {
  std::lock_guard Lock(Mutex);
  First = 0;
  Count = 0;
  Shown = kNoStep;
}

TPlayhead::TView TPlayhead::At(MidiTime Now, MidiClock::duration Latency) {
  std::lock_guard Lock(Mutex);
  while (Count > 0 && Waiting[First].Due + Latency <= Now) {
    Shown = Waiting[First].Step;
    First = (First + 1) % kWaiting;
    --Count;
  }
  TView View;
  View.Step = Shown;
  if (Count > 0) View.NextAt = Waiting[First].Due + Latency;
  return View;
}
