#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "synth/TimedRenderer.h"

namespace {

using namespace std::chrono_literals;

constexpr double kRate = 48000.0;
constexpr auto kLatency = 25ms;
constexpr int kBlock = 128;

// Records each message with the frame it was applied at.
class RecordingSynth : public TSynthTarget {
 public:
  void Apply(std::uint32_t message) override { Applied.push_back({Written, message}); }
  void Write(float* left, float* right, int offset, int frames) override {
    for (int i = offset; i < offset + frames; ++i) left[i] = right[i] = 0.0f;
    Written += frames;
  }

  std::int64_t Written = 0;
  std::vector<std::pair<std::int64_t, std::uint32_t>> Applied;
};

constexpr std::uint32_t NoteOn(int key) { return 0x99 | key << 8 | 100 << 16; }
constexpr std::uint32_t NoteOff(int key) { return 0x89 | key << 8; }
constexpr std::uint32_t Volume(int value) { return 0xB0 | 7 << 8 | value << 16; }

// A stream heard as rendered: frame 0 at FStart, so a message due at t sounds
// at frame (t - FStart + latency) * rate.
class TimedRendererTest : public ::testing::Test {
 protected:
  TMidiTime At(std::chrono::microseconds offset) const { return FStart + offset; }
  static std::int64_t FrameAt(std::chrono::microseconds offset) {
    return static_cast<std::int64_t>((offset + kLatency).count() * kRate / 1e6 + 0.5);
  }

  // Renders `frames` more frames in blocks of kBlock.
  void Render(std::int64_t frames) {
    std::vector<float> left(kBlock), right(kBlock);
    for (std::int64_t done = 0; done < frames; done += kBlock) {
      const auto now = FStart + std::chrono::duration_cast<TMidiClock::duration>(
                                    std::chrono::duration<double>(FSynth.Written / kRate));
      FRenderer.RenderBlock(left.data(), right.data(), kBlock, now, TMidiClock::duration::zero());
    }
  }

  const TMidiTime FStart = TMidiClock::now();
  RecordingSynth FSynth;
  TTimedRenderer FRenderer{FSynth, kRate, kLatency};
};

TEST_F(TimedRendererTest, EachMessageIsAppliedAtTheFrameOfItsDueTime) {
  // Inside blocks and on their edges, whole and fractional milliseconds.
  const std::vector<std::chrono::microseconds> offsets{0us,     1us,     10000us,  10500us,
                                                       10521us, 29333us, 125000us, 500000us};
  for (std::size_t i = 0; i < offsets.size(); ++i)
    FRenderer.Queue(At(offsets[i]), NoteOn(static_cast<int>(40 + i)));
  Render(48000);
  ASSERT_EQ(FSynth.Applied.size(), offsets.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    EXPECT_EQ(FSynth.Applied[i].first, FrameAt(offsets[i])) << offsets[i].count() << " us";
    EXPECT_EQ(FSynth.Applied[i].second, NoteOn(static_cast<int>(40 + i)));
  }
  EXPECT_EQ(FRenderer.LateMessages(), 0u);
  EXPECT_EQ(FRenderer.SkippedNotes(), 0u);
  EXPECT_TRUE(FRenderer.Empty());
}

TEST_F(TimedRendererTest, MessagesKeepTheirOrderAndNeverOvertake) {
  FRenderer.Queue(At(20ms), Volume(10));
  FRenderer.Queue(At(20ms), NoteOn(38));
  FRenderer.Queue(At(5ms), Volume(20));  // due earlier, sent later: waits for the one before
  FRenderer.Queue(At(40ms), NoteOff(38));
  Render(4800);
  const std::vector<std::pair<std::int64_t, std::uint32_t>> expected{{FrameAt(20ms), Volume(10)},
                                                                     {FrameAt(20ms), NoteOn(38)},
                                                                     {FrameAt(20ms), Volume(20)},
                                                                     {FrameAt(40ms), NoteOff(38)}};
  EXPECT_EQ(FSynth.Applied, expected);
}

TEST_F(TimedRendererTest, AStreamThatStartsLateJoinsTheBeatAtTheNewestOverdueStep) {
  Render(48000);  // one second heard: the steps below are all overdue
  for (int k = 0; k < 4; ++k) {
    FRenderer.Queue(At(k * 125ms), NoteOff(75));
    FRenderer.Queue(At(k * 125ms), NoteOn(75));
  }
  FRenderer.Queue(At(375ms), NoteOn(38));  // the newest step has two notes
  FRenderer.Queue(At(1500ms), NoteOn(75));
  Render(48000);

  std::vector<std::pair<std::int64_t, std::uint32_t>> expected;
  for (int k = 0; k < 4; ++k) expected.push_back({48000, NoteOff(75)});
  expected.push_back({48000, NoteOn(75)});
  expected.push_back({48000, NoteOn(38)});
  expected.push_back({FrameAt(1500ms), NoteOn(75)});
  EXPECT_EQ(FSynth.Applied, expected);
  EXPECT_EQ(FRenderer.SkippedNotes(), 3u);
  EXPECT_EQ(FRenderer.LateMessages(), 2u);
}

// A stream that takes over from one whose server went away keeps the beat
// heard before: what is overdue at its start stays unheard, even a lone step,
// and the next note sounds on its own frame.
TEST_F(TimedRendererTest, AResumedStreamPlaysNoOverdueStepAndGoesOnOnTheGrid) {
  Render(48000);  // one second heard before the server went away
  FRenderer.Restart(/*resumed=*/true);
  FRenderer.Queue(At(875ms), NoteOff(75));
  FRenderer.Queue(At(875ms), NoteOn(75));  // overdue when the new stream begins
  FRenderer.Queue(At(1125ms), NoteOn(75));
  Render(48000);
  const std::vector<std::pair<std::int64_t, std::uint32_t>> expected{{48000, NoteOff(75)},
                                                                     {FrameAt(1125ms), NoteOn(75)}};
  EXPECT_EQ(FSynth.Applied, expected);
  EXPECT_EQ(FRenderer.SkippedNotes(), 1u);
  EXPECT_EQ(FRenderer.LateMessages(), 0u);

  // A later restart that is not a resumption joins the beat as before.
  FRenderer.Restart();
  FRenderer.Queue(At(1500ms), NoteOn(38));  // overdue by then, alone
  Render(kBlock);
  EXPECT_EQ(FSynth.Applied.back(), std::make_pair(std::int64_t{96000}, NoteOn(38)));
}

TEST_F(TimedRendererTest, ALoneLateStepPlaysAtOnce) {
  Render(40 * kBlock);  // 107 ms heard: the note's frame has gone
  FRenderer.Queue(At(0ms), NoteOn(75));
  Render(kBlock);
  const std::vector<std::pair<std::int64_t, std::uint32_t>> expected{{40 * kBlock, NoteOn(75)}};
  EXPECT_EQ(FSynth.Applied, expected);
  EXPECT_EQ(FRenderer.LateMessages(), 1u);
  EXPECT_EQ(FRenderer.SkippedNotes(), 0u);
}

// While no stream plays (an output waiting for its server), what is due
// goes by unheard: its notes are not kept to sound all together later, and
// the rest still sets the synthesizer.
TEST_F(TimedRendererTest, MessagesDueWhileNothingPlaysPassUnheard) {
  FRenderer.Queue(At(0ms), NoteOn(75));
  FRenderer.Queue(At(0ms), Volume(40));
  FRenderer.Queue(At(125ms), NoteOff(75));
  FRenderer.Queue(At(125ms), NoteOn(75));
  FRenderer.Queue(At(250ms), NoteOn(38));
  FRenderer.Queue(At(100ms), Volume(50));  // due earlier, sent later: waits its turn
  FRenderer.PassUnheard(At(250ms));
  const std::vector<std::pair<std::int64_t, std::uint32_t>> passed{{0, Volume(40)},
                                                                   {0, NoteOff(75)}};
  EXPECT_EQ(FSynth.Applied, passed);
  EXPECT_EQ(FRenderer.SkippedNotes(), 2u);
  EXPECT_FALSE(FRenderer.Empty());

  Render(48000);
  const std::vector<std::pair<std::int64_t, std::uint32_t>> played{{0, Volume(40)},
                                                                   {0, NoteOff(75)},
                                                                   {FrameAt(250ms), NoteOn(38)},
                                                                   {FrameAt(250ms), Volume(50)}};
  EXPECT_EQ(FSynth.Applied, played);
  EXPECT_EQ(FRenderer.SkippedNotes(), 2u);
}

TEST_F(TimedRendererTest, FlushPlaysEverythingWaitingAtOnceAndClearDropsIt) {
  FRenderer.Queue(At(10s), NoteOn(38));
  FRenderer.Queue(At(11s), Volume(5));
  FRenderer.Queue(At(12s), Volume(6), /*at_once_when_empty=*/true);  // not empty: waits its turn
  FRenderer.Flush();
  const std::vector<std::pair<std::int64_t, std::uint32_t>> flushed{
      {0, NoteOn(38)}, {0, Volume(5)}, {0, Volume(6)}};
  EXPECT_EQ(FSynth.Applied, flushed);
  EXPECT_TRUE(FRenderer.Empty());

  FRenderer.Queue(At(10s), Volume(7), /*at_once_when_empty=*/true);  // nothing waits: now
  EXPECT_EQ(FSynth.Applied.size(), 4u);
  FRenderer.Queue(At(0ms), NoteOn(40));
  FRenderer.Clear();
  EXPECT_TRUE(FRenderer.Empty());
  Render(4800);
  EXPECT_EQ(FSynth.Applied.size(), 4u);
}

// Holds `held` in its Apply until let go, as if applying it took that long:
// the audio thread has taken it from the queue and not yet applied it.
class HoldingSynth : public TSynthTarget {
 public:
  explicit HoldingSynth(std::uint32_t held) : FHeld(held) {}

  void Apply(std::uint32_t message) override {
    std::unique_lock lock(FMutex);
    if (message == FHeld) {
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return let_go_; });
    }
    applied_.push_back(message);
    changed_.notify_all();
  }
  void Write(float* left, float* right, int offset, int frames) override {
    for (int i = offset; i < offset + frames; ++i) left[i] = right[i] = 0.0f;
  }

  // false after a generous deadline: a hang guard, nothing was taken.
  bool WaitUntilHolding() {
    std::unique_lock lock(FMutex);
    return changed_.wait_for(lock, 30s, [this] { return holding_; });
  }
  // Gives a message that would overtake the held one the chance to, while it
  // is held; whether one did shows in Applied().
  void GiveOvertakingAChance() {
    std::unique_lock lock(FMutex);
    changed_.wait_for(lock, 200ms, [this] { return !applied_.empty(); });
  }
  void LetGo() {
    {
      std::lock_guard lock(FMutex);
      let_go_ = true;
    }
    changed_.notify_all();
  }
  std::vector<std::uint32_t> Applied() {
    std::lock_guard lock(FMutex);
    return applied_;
  }

 private:
  const std::uint32_t FHeld;
  std::mutex FMutex;
  std::condition_variable changed_;
  bool holding_ = false;
  bool let_go_ = false;
  std::vector<std::uint32_t> applied_;
};

// A message the audio thread has taken from the queue is applied before
// anything another thread applies after that: a flush (a long message, a
// reset, an output that stops), a message applied at once, the messages that
// pass unheard.
TEST(TimedRendererThreads, NothingOvertakesAMessageTakenFromTheQueue) {
  constexpr std::uint32_t kTaken = NoteOn(38);
  constexpr std::uint32_t kLater = Volume(5);
  struct Case {
    const char* name;
    bool later_queued;  // before the audio thread takes the first
    std::function<void(TTimedRenderer&, TMidiTime)> race;
  };
  const Case cases[] = {
      {"flush", true, [](TTimedRenderer& r, TMidiTime) { r.Flush(); }},
      {"applied at once", false,
       [](TTimedRenderer& r, TMidiTime start) {
         r.Queue(start + 10s, kLater, /*at_once_when_empty=*/true);
       }},
      {"passing unheard", true,
       [](TTimedRenderer& r, TMidiTime start) { r.PassUnheard(start + 20s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TMidiTime start = TMidiClock::now();
    HoldingSynth synth(kTaken);
    TTimedRenderer renderer(synth, kRate, kLatency);
    renderer.Queue(start - kLatency, kTaken);  // on the first block's frame 0
    if (c.later_queued) renderer.Queue(start + 10s, kLater);
    {
      std::jthread audio([&] {
        std::vector<float> left(kBlock), right(kBlock);
        renderer.RenderBlock(left.data(), right.data(), kBlock, start,
                             TMidiClock::duration::zero());
      });
      std::jthread racer;
      struct LetGoFirst {
        HoldingSynth& synth;
        ~LetGoFirst() { synth.LetGo(); }
      } let_go{synth};
      ASSERT_TRUE(synth.WaitUntilHolding());
      racer = std::jthread([&] { c.race(renderer, start); });
      synth.GiveOvertakingAChance();
    }
    const std::vector<std::uint32_t> in_order{kTaken, kLater};
    EXPECT_EQ(synth.Applied(), in_order);
  }
}

}  // namespace
