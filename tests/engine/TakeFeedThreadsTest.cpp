// The threaded side of a take: steps from the engine's worker reach the
// recorder at the time they are heard, hits from the input's thread only
// while the take is open, and the metronome clicks on the beats on its own
// channel, each click let go, however the window's thread switches it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/MetronomeClick.h"
#include "engine/TakeFeed.h"
#include "engine/TestPlayStyle.h"
#include "styles/PatternText.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using namespace engine_test;
using std::chrono::milliseconds;

constexpr int kSnare = 38;

// One bar of 4/4: row 0 (36) on every step, row 1 the snare, on and empty.
TDrumStyleType Bar() {
  TDrumStyleType style{};
  style.Beats = 4;
  style.Tracks[0] = PatternTextToSteps("XXXX XXXX XXXX XXXX");
  style.Tracks[0].Enabled = 1;
  style.Tracks[0].Note = 36;
  style.Tracks[0].Volume = 9;
  style.Tracks[1].Enabled = 1;
  style.Tracks[1].Note = kSnare;
  style.Tracks[1].Volume = 9;
  return style;
}

// A hit a quarter step after step 1 is heard: through an output heard 30 ms
// late, step 1 is the nearest; counted from the due times alone, it would lie
// too far past the last step for its place to be known yet. Steps and hits
// before the take opens, and hits after it closes, are not taken.
TEST(TakeFeed, StepsAreHeardTheOutputsLatencyAfterTheirDueAndHitsCountOnlyWhileOpen) {
  TEngineRig rig;
  rig.Device.SetLatency(milliseconds(30));
  TTakeFeed feed(*rig.Midi);
  const milliseconds step(62);
  const TMidiTime t0 = TMidiClock::now();
  feed.StepPlayed(0, t0 - step);
  feed.Struck(kSnare, 100, t0 - step);

  feed.Open(step, 4, false);
  EXPECT_TRUE(feed.IsOpen());
  feed.StepPlayed(0, t0);
  feed.StepPlayed(1, t0 + step);
  feed.Struck(kSnare, 100, t0 + step + milliseconds(30) + step / 4);
  const TTakeUpdate update = feed.Recorder().Apply(Bar());
  ASSERT_EQ(update.Hits.size(), std::size_t{1});
  EXPECT_EQ(update.Cells, (std::vector<TTakeCell>{{1, 1, true}}));

  feed.Close();
  EXPECT_FALSE(feed.IsOpen());
  feed.Struck(kSnare, 100, t0 + 3 * step);
  EXPECT_TRUE(feed.Recorder().End(update.DrumStyle).Hits.empty());
  // Without the metronome nothing went to the output but the rig's own.
  EXPECT_EQ(rig.Sent(), std::vector<std::string>{});
}

// The engine plays at 240 BPM on its worker, a player strikes on a thread of
// its own, and the window's thread opens and closes takes and switches the
// metronome meanwhile.
TEST(TakeFeedThreads, TheMetronomeClicksOnBeatsOnItsChannelAndLetsEachClickGo) {
  TEngineRig rig;
  TTakeFeed feed(*rig.Midi);
  std::mutex stepsLock;
  std::vector<std::pair<int, TMidiTime>> steps;
  rig.Engine->OnPercussStepEvent = [&](TAutoAccomp*, int step, TMidiTime due) {
    {
      const std::lock_guard<std::mutex> lock(stepsLock);
      steps.emplace_back(step, due);
    }
    feed.StepPlayed(step, due);
  };
  rig.Engine->SetTempo(240);
  rig.Engine->LoadStyle(MakeTestStyle(Bar()));
  rig.Engine->SetStart(true);

  std::atomic<bool> striking{true};
  std::thread player([&] {
    while (striking.load()) {
      feed.Struck(kSnare, 100, TMidiClock::now());
      std::this_thread::sleep_for(milliseconds(7));
    }
  });
  constexpr int kTakes = 4;
  std::size_t written = 0;
  for (int take = 0; take < kTakes; ++take) {
    feed.Open(StepLengthAt(rig.Engine->Tempo()), 4, true);
    for (int k = 0; k < 20; ++k) {
      std::this_thread::sleep_for(milliseconds(15));
      written += feed.Recorder().Apply(Bar()).Hits.size();
      if (k == 8) feed.SetClicks(false);
      if (k == 12) feed.SetClicks(true);
    }
    feed.Close();
    written += feed.Recorder().End(Bar()).Hits.size();
    std::this_thread::sleep_for(milliseconds(40));
  }
  striking.store(false);
  player.join();
  rig.Engine->SetStart(false);
  EXPECT_GT(written, std::size_t{0});

  const std::lock_guard<std::mutex> lock(stepsLock);
  int programs = 0;
  int sounding = -1;
  int clicks = 0;
  for (const TRecordedMessage& m : rig.Device.Log()) {
    if (m.Kind != TRecordedMessage::rkShort || (m.Status() & 0x0F) != kMetronomeChannel) continue;
    switch (m.Status() & 0xF0) {
      case 0xC0:
        EXPECT_EQ(m.Data1(), kMetronomeProgram);
        ++programs;
        break;
      case 0x90: {
        EXPECT_EQ(sounding, -1) << "a click struck before the last was let go";
        sounding = m.Data1();
        ++clicks;
        const auto beat = std::find_if(steps.begin(), steps.end(),
                                       [&](const auto& s) { return s.second == m.Due; });
        ASSERT_NE(beat, steps.end());
        const std::optional<TMetronomeClick> click = MetronomeClickAt(beat->first, 4);
        ASSERT_TRUE(click.has_value()) << "a click on step " << beat->first;
        EXPECT_EQ(m.Data1(), click->Note);
        EXPECT_EQ(m.Data2(), click->Velocity);
        break;
      }
      case 0x80:
        EXPECT_EQ(m.Data1(), sounding);
        sounding = -1;
        break;
      default:
        ADD_FAILURE() << "an unexpected message on the metronome's channel";
    }
  }
  EXPECT_GE(clicks, kTakes);
  EXPECT_EQ(programs, kTakes);  // once a take, however often switched
  EXPECT_EQ(sounding, -1);
  for (int note : rig.Midi->ChannelNotes(kMetronomeChannel)) EXPECT_EQ(note, -1);
}

}  // namespace
