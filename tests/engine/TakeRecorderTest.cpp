// A take: hits played while the pattern loops land on the step the player
// heard nearest to them, in the row of their drum or in a free row, and none
// is lost between the input's thread and the window's.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/TakeRecorder.h"
#include "engine/TestPlayStyle.h"
#include "styles/PatternText.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using std::chrono::milliseconds;

constexpr int kKick = 36;
constexpr int kSnare = 38;
constexpr int kHat = 42;
// What the synthesizer adds before a step is heard.
constexpr milliseconds kLatency{33};

TDrumStyleType PatternOf(int beats, bool twoBars) {
  TDrumStyleType style{};
  style.Beats = static_cast<std::int8_t>(beats);
  style.TwoBars = twoBars ? 1 : 0;
  return style;
}

void SetRow(TDrumStyleType& style, int row, int note, bool on, const std::string& text = "") {
  TPercussTrackType& track = style.Tracks[row];
  track = PatternTextToSteps(text);
  track.Enabled = on ? 1 : 0;
  track.Note = static_cast<std::int8_t>(note);
  track.Volume = 7;
}

std::string RowText(const TDrumStyleType& style, int row) {
  return StepsToPatternText(style.Tracks[row], PatternStepCount(style));
}

// The steps of row that are on.
std::vector<int> StepsOn(const TDrumStyleType& style, int row) {
  std::vector<int> steps;
  for (int s = 0; s < PatternStepCount(style); ++s)
    if (style.Tracks[row].Play[s] != 0) steps.push_back(s);
  return steps;
}

// A take fed as it happens: each step reaches the recorder when the engine
// plays it (its latency before it is heard), each hit when it is struck, and
// the window writes what it has after each of them.
struct TFedEvent {
  TMidiTime Arrives;
  bool IsStep = false;
  int Step = 0;
  TTakeHit Hit;
};

TDrumStyleType PlayTake(TTakeRecorder& recorder, TDrumStyleType style, std::vector<TFedEvent> events,
                        std::vector<TPlacedHit>& placed) {
  std::stable_sort(events.begin(), events.end(),
                   [](const TFedEvent& a, const TFedEvent& b) { return a.Arrives < b.Arrives; });
  recorder.Begin();
  for (const TFedEvent& event : events) {
    if (event.IsStep)
      recorder.StepHeard(event.Step, event.Arrives + kLatency);
    else
      EXPECT_TRUE(recorder.Hit(event.Hit.Note, event.Hit.Velocity, event.Hit.Struck));
    TTakeUpdate update = recorder.Apply(style);
    style = update.DrumStyle;
    placed.insert(placed.end(), update.Hits.begin(), update.Hits.end());
  }
  TTakeUpdate last = recorder.End(style);
  placed.insert(placed.end(), last.Hits.begin(), last.Hits.end());
  return last.DrumStyle;
}

// Each hit's offset from its step, in hundredths of a step: early and late up
// to a quarter, in a fixed order.
constexpr int kOffsets[] = {-25, 18, -7, 25, 0, -19, 11, -25, 25, 3, -12, 22};

TMidiClock::duration OffsetOf(std::size_t hit, TMidiClock::duration stepLength) {
  return stepLength * kOffsets[hit % std::size(kOffsets)] / 100;
}

struct TPlayedCase {
  double Tempo;
  int Beats;
  bool TwoBars;
  // How far apart the steps are heard when that is not exactly the tempo's
  // step (the engine's whole milliseconds, its tick's own time), in µs.
  int HeardEvery = 0;
};

void PrintTo(const TPlayedCase& c, std::ostream* out) {
  *out << c.Tempo << " BPM, " << c.Beats << " beats, " << (c.TwoBars ? "two bars" : "one bar");
  if (c.HeardEvery != 0) *out << ", heard every " << c.HeardEvery << " µs";
}

class TTakePlayedIn : public testing::TestWithParam<TPlayedCase> {};

TEST_P(TTakePlayedIn, EveryHitUpToAQuarterStepEarlyOrLateLandsOnItsStep) {
  const TPlayedCase& c = GetParam();
  const TMidiClock::duration stepLength = StepLengthAt(c.Tempo);
  const TMidiClock::duration heardEvery =
      c.HeardEvery != 0 ? std::chrono::microseconds(c.HeardEvery) : stepLength;
  TDrumStyleType target = PatternOf(c.Beats, c.TwoBars);
  const int stepCount = PatternStepCount(target);
  // A groove with a hit on the first and the last step, and hits on steps
  // next to each other, where a grid half a step off would show.
  std::string kick, snare, hat;
  for (int s = 0; s < stepCount; ++s) {
    kick += s % 8 == 0 || s == stepCount - 1 ? 'X' : '-';
    snare += s % 8 == 4 || s % 8 == 5 ? 'X' : '-';
    hat += s % 2 == 0 ? 'X' : '-';
  }
  SetRow(target, 0, kKick, true, kick);
  SetRow(target, 1, kSnare, true, snare);
  SetRow(target, 2, kHat, true, hat);

  TDrumStyleType start = target;
  for (int row = 0; row < 3; ++row) SetRow(start, row, target.Tracks[row].Note, true);

  // Two passes: the first already heard from its first step.
  const TMidiTime t0 = TMidiClock::now();
  std::vector<TFedEvent> events;
  std::vector<std::pair<TMidiTime, int>> expected;  // each hit, its step
  std::size_t hitIndex = 0;
  for (int i = 0; i < 2 * stepCount; ++i) {
    const TMidiTime heard = t0 + i * heardEvery;
    events.push_back({heard - kLatency, true, i % stepCount, {}});
    for (int row = 0; row < 3; ++row) {
      if (target.Tracks[row].Play[i % stepCount] == 0) continue;
      const TTakeHit hit{target.Tracks[row].Note, 100, heard + OffsetOf(hitIndex++, heardEvery)};
      events.push_back({hit.Struck, false, 0, hit});
      expected.emplace_back(hit.Struck, i % stepCount);
    }
  }

  TTakeRecorder recorder(stepLength);
  std::vector<TPlacedHit> placed;
  const TDrumStyleType result = PlayTake(recorder, start, events, placed);

  for (int row = 0; row < kDrumTrackCount; ++row)
    EXPECT_EQ(RowText(result, row), RowText(target, row)) << "row " << row;
  // Hits come in the order struck, which is not that of their steps where an
  // early hit follows a late one.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<TMidiTime, int>> landed;
  for (const TPlacedHit& p : placed) landed.emplace_back(p.Hit.Struck, p.Step);
  EXPECT_EQ(landed, expected);
}

INSTANTIATE_TEST_SUITE_P(TempoAndMetre, TTakePlayedIn,
                         testing::Values(TPlayedCase{120, 4, true}, TPlayedCase{240, 4, true},
                                         TPlayedCase{120, 4, false}, TPlayedCase{240, 4, false},
                                         TPlayedCase{120, 3, true}, TPlayedCase{240, 3, false},
                                         TPlayedCase{240, 2, true},
                                         TPlayedCase{240, 4, true, 62000},
                                         TPlayedCase{120, 4, true, 127000}),
                         [](const testing::TestParamInfo<TPlayedCase>& info) {
                           return std::to_string(static_cast<int>(info.param.Tempo)) + "Bpm" +
                                  std::to_string(info.param.Beats) + "Beats" +
                                  (info.param.TwoBars ? "TwoBars" : "OneBar") +
                                  (info.param.HeardEvery != 0
                                       ? "HeardEvery" + std::to_string(info.param.HeardEvery) + "Us"
                                       : "");
                         });

// The first pass of a take is written whole: its first hit, a quarter step
// before the first step is heard, comes before the recorder knows any step,
// and every hit of the pass is early.
TEST(Take, TheFirstPassIsCompleteFromAHitJustBeforeItsFirstStep) {
  for (const double tempo : {120.0, 240.0}) {
    const TMidiClock::duration stepLength = StepLengthAt(tempo);
    TDrumStyleType style = PatternOf(4, true);
    SetRow(style, 0, kHat, true);
    const int stepCount = PatternStepCount(style);
    const TMidiTime t0 = TMidiClock::now();

    TTakeRecorder recorder(stepLength);
    recorder.Begin();
    std::vector<int> steps;
    for (int i = 0; i < stepCount; ++i) {
      const TMidiTime heard = t0 + i * stepLength;
      ASSERT_TRUE(recorder.Hit(kHat, 90, heard - stepLength / 4));
      TTakeUpdate update = recorder.Apply(style);
      style = update.DrumStyle;
      for (const TPlacedHit& p : update.Hits) steps.push_back(p.Step);
      recorder.StepHeard(i, heard);
    }
    TTakeUpdate last = recorder.End(style);
    for (const TPlacedHit& p : last.Hits) steps.push_back(p.Step);

    std::vector<int> all(stepCount);
    for (int i = 0; i < stepCount; ++i) all[i] = i;
    EXPECT_EQ(steps, all) << tempo << " BPM";
    EXPECT_EQ(StepsOn(last.DrumStyle, 0), all) << tempo << " BPM";
  }
}

// One hit on the first step heard, into a two-bar 4/4 pattern whose rows are:
// 0 the kick, on; 1 off, with steps of a ride; 2 the snare, off; 3 to 7 on.
struct TRowCase {
  const char* What;
  int Note;
  int Velocity;
  int Row;                 // where the hit goes, -1: nowhere
  bool Taken;              // the row took the drum
  int Volume;              // the row's volume afterwards
  std::vector<TTakeCell> Cells;
};

void PrintTo(const TRowCase& c, std::ostream* out) { *out << c.What; }

class TTakeRowChoice : public testing::TestWithParam<TRowCase> {};

TEST_P(TTakeRowChoice, AHitGoesToItsDrumsRowElseARowThatIsOff) {
  const TRowCase& c = GetParam();
  TDrumStyleType style = PatternOf(4, true);
  SetRow(style, 0, kKick, true, "X--- ---- ---- ----");
  SetRow(style, 1, 51, false, "--X- ---- ---- --X-");
  SetRow(style, 2, kSnare, false);
  for (int row = 3; row < kDrumTrackCount; ++row) SetRow(style, row, 41 + row, true);

  const TMidiTime t0 = TMidiClock::now();
  TTakeRecorder recorder(StepLengthAt(120));
  recorder.Begin();
  recorder.StepHeard(0, t0);
  recorder.StepHeard(1, t0 + StepLengthAt(120));
  ASSERT_TRUE(recorder.Hit(c.Note, c.Velocity, t0 + StepLengthAt(120) / 10));
  const TTakeUpdate update = recorder.Apply(style);

  ASSERT_EQ(update.Hits.size(), 1u);
  EXPECT_EQ(update.Hits[0].Row, c.Row);
  EXPECT_EQ(update.Cells, c.Cells);
  EXPECT_EQ(update.RowsTaken, c.Taken ? std::vector<int>{c.Row} : std::vector<int>{});
  EXPECT_FALSE(update.NoFreeRow);
  for (int row = 0; row < kDrumTrackCount; ++row) {
    const TPercussTrackType& before = style.Tracks[row];
    const TPercussTrackType& after = update.DrumStyle.Tracks[row];
    if (row != c.Row) {
      EXPECT_EQ(RowText(update.DrumStyle, row), RowText(style, row)) << "row " << row;
      EXPECT_EQ(after.Enabled, before.Enabled) << "row " << row;
      EXPECT_EQ(after.Note, before.Note) << "row " << row;
      EXPECT_EQ(after.Volume, before.Volume) << "row " << row;
      continue;
    }
    EXPECT_EQ(after.Enabled, 1);
    EXPECT_EQ(after.Note, c.Note);
    EXPECT_EQ(after.Volume, c.Volume);
    EXPECT_EQ(after.Play[0], 1);
    EXPECT_EQ(after.Stop[0], 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TTakeRowChoice,
    testing::Values(
        // Its drum's row keeps its volume; a step already on stays on.
        TRowCase{"KickOnItsRow", kKick, 30, 0, false, 7, {}},
        // The row of its drum that is off is the one taken, not the first off.
        TRowCase{"SnareTakesItsOwnRowThatIsOff", kSnare, 64, 2, true, 5, {{2, 0, true}}},
        // The first row that is off takes a new drum; the ride's steps go.
        TRowCase{"NewDrumTakesTheFirstRowOff", 49, 127, 1, true, 9,
                 {{1, 2, false}, {1, 14, false}, {1, 0, true}}},
        TRowCase{"SoftHitGivesALowVolume", 49, 8, 1, true, 1,
                 {{1, 2, false}, {1, 14, false}, {1, 0, true}}},
        // A note the drum list does not offer is not written.
        TRowCase{"NoteNoDrumListHas", 90, 100, -1, false, 0, {}}),
    [](const testing::TestParamInfo<TRowCase>& info) { return std::string(info.param.What); });

// With every row playing another drum a hit is not written, and the take
// says so once, however many such hits follow; the next take says it again.
TEST(Take, NoFreeRowIsSaidOncePerTake) {
  TDrumStyleType style = PatternOf(3, false);
  for (int row = 0; row < kDrumTrackCount; ++row) SetRow(style, row, 35 + row, true);
  const TMidiClock::duration stepLength = StepLengthAt(240);
  TTakeRecorder recorder(stepLength);
  const TMidiTime t0 = TMidiClock::now();

  for (int take = 0; take < 2; ++take) {
    recorder.Begin();
    std::vector<bool> said;
    for (int i = 0; i < 4; ++i) {
      const TMidiTime heard = t0 + (take * 100 + i) * stepLength;
      recorder.StepHeard(i, heard);
      ASSERT_TRUE(recorder.Hit(50, 100, heard));
      ASSERT_TRUE(recorder.Hit(kKick, 100, heard));  // row 1's drum: written
      const TTakeUpdate update = recorder.Apply(style);
      said.push_back(update.NoFreeRow);
      ASSERT_EQ(update.Hits.size(), 2u);
      EXPECT_EQ(update.Hits[0].Row, -1);
      EXPECT_EQ(update.Hits[1].Row, 1);
      EXPECT_EQ(update.Cells, (std::vector<TTakeCell>{{1, i, true}}));
      style = update.DrumStyle;
    }
    EXPECT_EQ(said, (std::vector<bool>{true, false, false, false})) << "take " << take;
    for (int row = 0; row < kDrumTrackCount; ++row) EXPECT_EQ(style.Tracks[row].Note, 35 + row);
    // Cleared for the next take.
    for (int s = 0; s < kMaxPatternSteps; ++s) style.Tracks[1].Play[s] = style.Tracks[1].Stop[s] = 0;
  }
}

// A hit after the last step heard of a take goes to the next step when that
// is nearer, on the grid carried on, wrapping round the pattern.
TEST(Take, AHitAfterTheLastStepHeardGoesToTheNextWhenNearer) {
  TDrumStyleType style = PatternOf(2, false);  // 8 steps
  SetRow(style, 0, kHat, true);
  const TMidiClock::duration stepLength = StepLengthAt(120);
  const TMidiTime t0 = TMidiClock::now();
  TTakeRecorder recorder(stepLength);
  recorder.Begin();
  recorder.StepHeard(6, t0);
  recorder.StepHeard(7, t0 + stepLength);
  ASSERT_TRUE(recorder.Hit(kHat, 100, t0 + stepLength + stepLength * 2 / 5));  // step 7
  ASSERT_TRUE(recorder.Hit(kHat, 100, t0 + stepLength + stepLength * 3 / 5));  // step 0
  ASSERT_TRUE(recorder.Hit(kHat, 100, t0 + 3 * stepLength + stepLength / 5));   // step 1

  const TTakeUpdate playing = recorder.Apply(style);
  ASSERT_EQ(playing.Hits.size(), 1u);  // the later two wait for their steps
  EXPECT_EQ(playing.Hits[0].Step, 7);
  const TTakeUpdate ended = recorder.End(playing.DrumStyle);
  ASSERT_EQ(ended.Hits.size(), 2u);
  EXPECT_EQ(ended.Hits[0].Step, 0);
  EXPECT_EQ(ended.Hits[1].Step, 1);
  EXPECT_EQ(StepsOn(ended.DrumStyle, 0), (std::vector<int>{0, 1, 7}));
}

// Ten minutes of hits on every sixteenth at 240 BPM, struck on an input
// thread while the engine's worker reports the steps and the window writes
// the take: every hit lands on its step. Time is simulated, threads are not.
TEST(TakeThreads, TenMinutesOfSixteenthsAt240BpmLoseNoHit) {
  const TMidiClock::duration stepLength = StepLengthAt(240);
  constexpr int kSteps = 10 * 60 * 16;
  TDrumStyleType style = PatternOf(4, true);
  SetRow(style, 0, kKick, true);
  SetRow(style, 1, kHat, true);
  const int stepCount = PatternStepCount(style);
  const TMidiTime t0 = TMidiClock::now();

  TTakeRecorder recorder(stepLength);
  recorder.Begin();
  std::atomic<int> lost{0};
  std::atomic<int> producersDone{0};
  std::thread worker([&] {
    for (int i = 0; i < kSteps; ++i) recorder.StepHeard(i % stepCount, t0 + i * stepLength);
    producersDone.fetch_add(1);
  });
  std::thread input([&] {
    for (int i = 0; i < kSteps; ++i) {
      const TMidiTime struck = t0 + i * stepLength + OffsetOf(i, stepLength);
      if (!recorder.Hit(i % 4 == 0 ? kKick : kHat, 100, struck))
        lost.fetch_add(1);
    }
    producersDone.fetch_add(1);
  });

  std::vector<TPlacedHit> placed;
  auto take = [&](TTakeUpdate update) {
    style = update.DrumStyle;
    placed.insert(placed.end(), update.Hits.begin(), update.Hits.end());
  };
  while (producersDone.load() < 2) {
    take(recorder.Apply(style));
    std::this_thread::yield();
  }
  worker.join();
  input.join();
  take(recorder.Apply(style));
  take(recorder.End(style));

  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(recorder.HitsLost(), 0u);
  ASSERT_EQ(placed.size(), static_cast<std::size_t>(kSteps));
  int misplaced = 0;
  for (int i = 0; i < kSteps; ++i) {
    const TPlacedHit& p = placed[i];
    const bool right = p.Hit.Struck == t0 + i * stepLength + OffsetOf(i, stepLength) &&
                       p.Row == (i % 4 == 0 ? 0 : 1) && p.Step == i % stepCount;
    if (!right && ++misplaced <= 5)
      ADD_FAILURE() << "hit " << i << " on row " << p.Row << " step " << p.Step;
  }
  EXPECT_EQ(misplaced, 0);
  std::vector<int> kicks, hats;
  for (int s = 0; s < stepCount; ++s) (s % 4 == 0 ? kicks : hats).push_back(s);
  EXPECT_EQ(StepsOn(style, 0), kicks);
  EXPECT_EQ(StepsOn(style, 1), hats);
}

// The engine plays a two-bar pattern at 240 BPM on its own clock while a
// player strikes its drums on another thread, each hit early or late by up to
// a quarter of a step against the step as heard: the take is the pattern.
TEST(TakeThreads, APatternPlayedAlongTheEngineLandsOnItsSteps) {
  engine_test::TEngineRig rig;
  TDrumStyleType target = PatternOf(4, true);
  SetRow(target, 0, kKick, true, "X--- --X- X--- ---- X--- --X- X-X- ---X");
  SetRow(target, 1, kSnare, true, "---- X--- ---- X--X ---- X--- ---- XX--");
  TDrumStyleType style = target;
  for (int row = 0; row < 2; ++row) SetRow(style, row, target.Tracks[row].Note, true);
  const int stepCount = PatternStepCount(target);

  rig.Engine->LoadStyle(MakeTestStyle(style));
  rig.Engine->SetTempo(240);
  TTakeRecorder recorder(StepLengthAt(rig.Engine->Tempo()));
  recorder.Begin();
  // The player hears each step its latency after the engine played it.
  std::mutex mutex;
  std::condition_variable stepCame;
  std::deque<TMidiTime> heardSteps;
  rig.Engine->OnPercussStepEvent = [&](TAutoAccomp*, int step, TMidiTime due) {
    recorder.StepHeard(step, due + kLatency);
    std::lock_guard lock(mutex);
    heardSteps.push_back(due + kLatency);
    stepCame.notify_one();
  };
  std::atomic<bool> played{false};
  std::vector<std::pair<TMidiTime, int>> expected;  // each hit, its step
  const TMidiClock::duration stepLength = StepLengthAt(rig.Engine->Tempo());
  std::thread player([&] {
    std::size_t hitIndex = 0;
    // One pass, and the first step of the next.
    for (int i = 0; i <= stepCount; ++i) {
      TMidiTime heard;
      {
        std::unique_lock lock(mutex);
        stepCame.wait(lock, [&] { return !heardSteps.empty(); });
        heard = heardSteps.front();
        heardSteps.pop_front();
      }
      for (int row = 0; row < 2; ++row) {
        if (target.Tracks[row].Play[i % stepCount] == 0) continue;
        const TMidiTime struck = heard + OffsetOf(hitIndex++, stepLength);
        std::this_thread::sleep_until(struck);
        expected.emplace_back(struck, i % stepCount);
        EXPECT_TRUE(recorder.Hit(target.Tracks[row].Note, 100, struck));
      }
    }
    played = true;
  });

  std::vector<TPlacedHit> placed;
  auto take = [&](TTakeUpdate update) {
    style = update.DrumStyle;
    placed.insert(placed.end(), update.Hits.begin(), update.Hits.end());
  };
  rig.Engine->SetStart(true);
  while (!played) {
    take(recorder.Apply(style));
    std::this_thread::sleep_for(milliseconds(5));
  }
  rig.Engine->SetStart(false);
  player.join();
  take(recorder.End(style));

  for (int row = 0; row < 2; ++row)
    EXPECT_EQ(RowText(style, row), RowText(target, row)) << "row " << row;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<TMidiTime, int>> landed;
  for (const TPlacedHit& p : placed) landed.emplace_back(p.Hit.Struck, p.Step);
  EXPECT_EQ(landed, expected);
}

}  // namespace
