#include <gtest/gtest.h>

#include <chrono>

#include "synth/StreamClock.h"

namespace {

using namespace std::chrono_literals;
using TClock = TStreamClock::TClock;

constexpr double kRate = 48000.0;

// A message due 100 ms after frame 0 sounds at 100 ms + the lead + 25 ms.
TEST(StreamClock, AnOutputThatHasToldKeepsItsLeadWhileItCannotTell) {
  TStreamClock clock(kRate, 25ms);
  const TClock::time_point t0{};
  clock.Restart(t0);
  clock.BeginBlock(t0, 10ms);  // frame 0 is heard 10 ms from now: lead -10 ms
  clock.EndBlock(48);          // blocks of 1 ms
  EXPECT_EQ(clock.FrameOf(t0 + 100ms), (100 - 10 + 25) * 48);

  // The next block's thread woke 5 ms late and the server has no figure: the
  // wake-up says nothing about when it is heard, so nothing moves.
  clock.BeginBlock(t0 + 1ms + 5ms, std::nullopt);
  clock.EndBlock(48);
  EXPECT_EQ(clock.FrameOf(t0 + 100ms), (100 - 10 + 25) * 48);

  // Told again: followed at once.
  clock.BeginBlock(t0 + 2ms, 12ms);
  EXPECT_EQ(clock.FrameOf(t0 + 100ms), (100 - 12 + 25) * 48);
}

TEST(StreamClock, AnOutputThatNeverTellsIsEstimatedFromItsBlocks) {
  TStreamClock clock(kRate, 25ms);
  const TClock::time_point t0{};
  clock.Restart(t0);
  clock.BeginBlock(t0, std::nullopt);
  clock.EndBlock(144);
  EXPECT_EQ(clock.FrameOf(t0 + 100ms), (100 + 25) * 48);
  // 3 ms of frames rendered 1 ms after the start: 2 ms ahead, a new high
  // that the estimate follows.
  clock.BeginBlock(t0 + 1ms, std::nullopt);
  EXPECT_EQ(clock.FrameOf(t0 + 100ms), (100 + 25 + 2) * 48);
  // A restart forgets that the old stream had told.
  clock.BeginBlock(t0 + 2ms, 10ms);
  clock.Restart(t0 + 1s);
  clock.BeginBlock(t0 + 1s, std::nullopt);
  EXPECT_EQ(clock.FrameOf(t0 + 1s + 100ms), (100 + 25) * 48);
}

}  // namespace
