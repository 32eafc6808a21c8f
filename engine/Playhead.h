#pragma once
// Which step of the pattern is being heard while a test plays. The engine
// reports each step as it plays it, with the time its notes are due; the
// output sounds them its latency later, so the step to show is the last one
// whose due time plus that latency has come. Steps arrive on the timer's
// worker and are read on the window's thread.

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>

#include "midi/MidiDevice.h"

class TPlayhead {
 public:
  // No step shown and none to come.
  static constexpr int kNoStep = -1;

  // Any thread. Allocates nothing: it runs on the timer's worker. When more
  // steps wait than the playhead keeps (the reader stalled for a whole
  // pattern), the oldest are dropped.
  void StepPlayed(int step, TMidiTime due);
  // Forgets the step shown and every step still to come.
  void Clear();

  struct TView {
    int Step = kNoStep;              // the step heard at the time asked
    std::optional<TMidiTime> NextAt;  // when that changes next; none: no step waits
  };
  // The step heard at Now through an output of Latency: the steps whose time
  // has come are taken, the last of them is the one shown until another's
  // comes. Steps are taken in the order played.
  TView At(TMidiTime now, TMidiClock::duration latency);

 private:
  struct TPlayedStep {
    int Step = kNoStep;
    TMidiTime Due;
  };
  // A few steps wait at a time (the latency is a fraction of a step at most
  // tempos); the ring leaves room for a reader a second late at 240 BPM.
  static constexpr std::size_t kWaiting = 32;

  std::mutex FMutex;
  std::array<TPlayedStep, kWaiting> FWaiting{};
  std::size_t FFirst = 0;  // the oldest waiting step
  std::size_t FCount = 0;
  int FShown = kNoStep;
};
