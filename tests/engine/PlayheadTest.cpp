// The step heard while a test plays: each step shows once its due time plus
// the output's latency has come, in the order played, until the next one's.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/Playhead.h"

namespace {

using std::chrono::milliseconds;

const TMidiTime T0 = TMidiClock::now();

TEST(Playhead, EachStepShowsItsLatencyAfterItsDueTimeUntilTheNextOnes) {
  TPlayhead Playhead;
  EXPECT_EQ(Playhead.At(T0, milliseconds(25)).Step, TPlayhead::kNoStep);
  EXPECT_FALSE(Playhead.At(T0, milliseconds(25)).NextAt);
  for (int Step = 0; Step < 3; ++Step) Playhead.StepPlayed(Step, T0 + Step * milliseconds(62));

  struct {
    milliseconds Now;
    int Step;
    std::optional<milliseconds> NextAt;
  } const Cases[] = {
      {milliseconds(0), TPlayhead::kNoStep, milliseconds(25)},  // played, not yet heard
      {milliseconds(24), TPlayhead::kNoStep, milliseconds(25)},
      {milliseconds(25), 0, milliseconds(87)},
      {milliseconds(86), 0, milliseconds(87)},
      {milliseconds(87), 1, milliseconds(149)},
      {milliseconds(500), 2, std::nullopt},  // the last stays until cleared
  };
  for (const auto& Case : Cases) {
    const TPlayhead::TView View = Playhead.At(T0 + Case.Now, milliseconds(25));
    EXPECT_EQ(View.Step, Case.Step) << Case.Now.count() << " ms";
    EXPECT_EQ(View.NextAt, Case.NextAt ? std::optional(T0 + *Case.NextAt) : std::nullopt)
        << Case.Now.count() << " ms";
  }
}

TEST(Playhead, AReaderThatFellBehindJumpsToTheNewestStepAndClearForgetsAll) {
  TPlayhead Playhead;
  for (int Step = 0; Step < 100; ++Step)
    Playhead.StepPlayed(Step % 32, T0 + Step * milliseconds(1));
  EXPECT_EQ(Playhead.At(T0 + milliseconds(99), {}).Step, 99 % 32);

  Playhead.StepPlayed(5, T0 + milliseconds(200));
  Playhead.Clear();
  const TPlayhead::TView View = Playhead.At(T0 + milliseconds(300), {});
  EXPECT_EQ(View.Step, TPlayhead::kNoStep);
  EXPECT_FALSE(View.NextAt);
}

// The worker plays while the window's thread reads: the steps read never go
// back, and the last one played is the one left shown.
TEST(PlayheadThreads, StepsFromTheWorkerAreReadInTheOrderPlayed) {
  TPlayhead Playhead;
  constexpr int kSteps = 5000;
  std::thread Worker([&Playhead] {
    for (int Step = 0; Step < kSteps; ++Step) Playhead.StepPlayed(Step, TMidiClock::now());
  });
  int Last = TPlayhead::kNoStep;
  bool InOrder = true;
  while (Last != kSteps - 1) {
    const int Step = Playhead.At(TMidiClock::now(), {}).Step;
    InOrder = InOrder && Step >= Last;
    Last = Step;
  }
  Worker.join();
  EXPECT_TRUE(InOrder);
}

}  // namespace
