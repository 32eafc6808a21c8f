#pragma once
// The playhead of the pattern rows: while a test plays, every row marks the
// step being heard. The engine reports each step from its worker as it
// plays it; the mark moves on the window's thread when the output sounds the
// step, its latency later, so that eye and ear agree.

#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <span>
#include <vector>

#include "engine/Playhead.h"

class TPatternLabel;

class TPlayheadDisplay : public QObject {
  Q_OBJECT

 public:
  // Latency: how long after its due time a step is heard now (asked on the
  // window's thread, each time a step comes due).
  TPlayheadDisplay(std::span<TPatternLabel* const> rows,
                   std::function<TMidiClock::duration()> latency);

  // A step played, due at Due; from any thread.
  void StepPlayed(int step, TMidiTime due);
  // The test stopped: no step is marked, none of those played is to come.
  void Clear();
  // The step marked now, -1 for none.
  int Step() const { return FShown; }

 private:
  // Marks the step heard now and waits for the next one's time.
  void Follow();

  const std::vector<TPatternLabel*> FRows;
  const std::function<TMidiClock::duration()> FLatency;
  TPlayhead FPlayhead;
  QTimer FNextStep;
  int FShown = TPlayhead::kNoStep;
  // One queued call at a time: it takes every step that came before it runs.
  std::atomic<bool> FFollowPosted{false};
};
