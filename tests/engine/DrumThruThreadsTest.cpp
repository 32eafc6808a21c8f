// Hits from the MIDI input played through to the output: each note-on at
// once from the striking thread, on the percussion channel, and a note-off
// owed for every note struck, so no voice is left sounding.

#include "engine/DrumThru.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>

#include "midi/MidiOut.h"
#include "tests/support/RecordingDevice.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> Bytes(std::uint8_t status, int note, int velocity) {
  return {status, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity)};
}

// Long enough that no note-off comes before the test ends the thru.
constexpr std::chrono::milliseconds kNeverBeforeTheEnd = std::chrono::hours(1);

}  // namespace

TEST(DrumThruThreads, StrikesSoundAtOnceOnTheDrumChannelFromTheStrikingThread) {
  struct TCase {
    int Note;
    int Velocity;
    bool Sent;
  };
  const TCase cases[] = {{36, 100, true}, {38, 1, true},   {0, 127, true},    {127, 64, true},
                         {36, 0, false},  {36, 128, false}, {128, 64, false}, {-1, 64, false}};
  for (const TCase& c : cases) {
    TRecordingDevice device;
    TMidiOut out(device, {0, 0});
    TDrumThru thru(out, kNeverBeforeTheEnd);
    device.ClearLog();
    std::thread::id striker;
    // Reported a little after it was struck, as an input reports.
    const TMidiTime struck = TMidiClock::now() - 3ms;
    std::thread([&] {
      striker = std::this_thread::get_id();
      thru.Strike(c.Note, c.Velocity, struck);
    }).join();
    // Already there when Strike returned: nothing queued it.
    const std::vector<TRecordedMessage> log = device.Log();
    if (!c.Sent) {
      EXPECT_TRUE(log.empty()) << c.Note << " " << c.Velocity;
      continue;
    }
    ASSERT_EQ(log.size(), 1u) << c.Note << " " << c.Velocity;
    EXPECT_EQ(log[0].Status(), 0x99);
    EXPECT_EQ(log[0].Data1(), c.Note);
    EXPECT_EQ(log[0].Data2(), c.Velocity);
    EXPECT_EQ(log[0].Thread, striker);
    EXPECT_EQ(log[0].Due, struck);
  }
}

TEST(DrumThruThreads, EveryStrikeEndsAndTheOutputKeepsNoNoteSounding) {
  TRecordingDevice device;
  TMidiOut out(device, {0, 0});
  {
    TDrumThru thru(out, kNeverBeforeTheEnd);
    device.ClearLog();
    const TMidiTime now = TMidiClock::now();
    thru.Strike(36, 100, now);
    thru.Strike(36, 90, now);  // struck again while it sounds
    // Struck "later" than it is reported: sounded now, not held back.
    thru.Strike(42, 70, now + 1h);
  }
  const std::vector<TRecordedMessage> log = device.Log();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_LT(log[3].Due, TMidiClock::now());
  const std::vector<std::vector<std::uint8_t>> expected{
      Bytes(0x99, 36, 100), Bytes(0x89, 36, 0x40), Bytes(0x99, 36, 90),
      Bytes(0x99, 42, 70),  Bytes(0x89, 36, 0x40), Bytes(0x89, 42, 0x40)};
  EXPECT_EQ(device.Messages(), expected);
  for (int slot : out.ChannelNotes(9)) EXPECT_EQ(slot, -1);
}

TEST(DrumThruThreads, ANoteEndsByItselfAfterTheHold) {
  TRecordingDevice device;
  TMidiOut out(device, {0, 0});
  TDrumThru thru(out, 20ms);
  device.ClearLog();
  thru.Strike(38, 110, TMidiClock::now());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (device.Messages().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  const std::vector<std::vector<std::uint8_t>> expected{Bytes(0x99, 38, 110),
                                                        Bytes(0x89, 38, 0x40)};
  EXPECT_EQ(device.Messages(), expected);
}

// Strikes from two threads while the releaser ends notes: every note's last
// message is its note-off once the thru is gone.
TEST(DrumThruThreads, StrikesFromTwoThreadsLeaveNoNoteSounding) {
  TRecordingDevice device;
  TMidiOut out(device, {0, 0});
  {
    TDrumThru thru(out, 1ms);
    auto play = [&thru](int first) {
      for (int i = 0; i < 2000; ++i) thru.Strike(first + i % 8, 1 + i % 127, TMidiClock::now());
    };
    std::thread a(play, 35);
    std::thread b(play, 40);
    a.join();
    b.join();
  }
  std::map<int, std::uint8_t> lastStatus;
  int noteOns = 0;
  for (const std::vector<std::uint8_t>& message : device.Messages()) {
    if (message.size() != 3 || (message[0] != 0x99 && message[0] != 0x89)) continue;
    lastStatus[message[1]] = message[0];
    if (message[0] == 0x99) ++noteOns;
  }
  EXPECT_EQ(noteOns, 4000);
  EXPECT_EQ(lastStatus.size(), 13u);  // notes 35..47
  for (const auto& [note, status] : lastStatus) EXPECT_EQ(status, 0x89) << note;
}
