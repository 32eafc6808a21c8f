// Controllers, fine tuning, master volume and the long-message transport.

#include <gtest/gtest.h>

#include <chrono>

#include "tests/midi/MidiOutTestSupport.h"

using namespace std::chrono_literals;

namespace {

class MidiOutControllers : public ::testing::Test {
 protected:
  TRecordingDevice device_{{"Synth A"}};
  // The output opens device 0 of a one-device list during construction, so its set-up sequence is
  // already in the log when SetUp runs.
  TMidiOutProbe out_{device_, {0, 0}};

  // Clears that set-up sequence so each test sees only the messages it causes itself.
  void SetUp() override { device_.ClearLog(); }
};

TEST_F(MidiOutControllers, InitControllerSendsTheSevenControlChanges) {
  out_.InitController(5);
  // InitControllerMessages and InitControllersMessages give the expected control changes for one
  // channel and for every channel.
  EXPECT_EQ(device_.Messages(), InitControllerMessages(5));
  device_.ClearLog();
  out_.InitControllers();
  EXPECT_EQ(device_.Messages(), InitControllersMessages());
  EXPECT_TRUE(AllSlotsEmpty(out_.NoteTable()));
}

TEST_F(MidiOutControllers, PanIsClampedAndOffsetBy64) {
  const struct {
    int pan;
    std::uint8_t sent;
  } cases[] = {{100, 0x7F}, {63, 0x7F}, {0, 0x40}, {-1, 0x3F}, {-64, 0x00}, {-100, 0x00}};
  // Pan adds 64 and clamps to 0..127: 63 gives 127, -1 gives 63 (0x3F), and 100 and -100 end at
  // 127 and 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pan);
    device_.ClearLog();
    out_.Pan(3, c.pan);
    // Pan goes out as controller 0x0A under status 0xB0 plus the channel.
    EXPECT_EQ(device_.Messages(), (std::vector<Bytes>{{0xB3, 0x0A, c.sent}}));
  }
}

TEST_F(MidiOutControllers, ControlChangeKeepsTheLowEightBitsOfTheValue) {
  // The value is masked to eight bits, not seven, so 0x1FF goes out as 0xFF and 0x100 as 0x00.
  out_.ControlChange(2, 7, 0x1FF);
  out_.ControlChange(2, 7, 0x100);
  EXPECT_EQ(device_.Messages(), (std::vector<Bytes>{{0xB2, 0x07, 0xFF}, {0xB2, 0x07, 0x00}}));
  EXPECT_EQ(out_.GetLastResult(), kMidiOk);
}

TEST_F(MidiOutControllers, RpnWritesTheParameterThenDeselectsIt) {
  // 0x0102 splits into 2 and 2; 0x1234 is 4660, and 4660 / 128 = 36 (0x24) remainder 52 (0x34).
  out_.Rpn(3, 0x0102, 0x1234);  // parameter 2/2, value 0x24/0x34 in 7-bit halves
  // Controllers 0x65 and 0x64 select the parameter, 0x06 and 0x26 carry the value, and the closing
  // 0x7F pair deselects it so later data entry changes nothing.
  EXPECT_EQ(device_.Messages(), (std::vector<Bytes>{{0xB3, 0x65, 0x02},
                                                    {0xB3, 0x64, 0x02},
                                                    {0xB3, 0x06, 0x24},
                                                    {0xB3, 0x26, 0x34},
                                                    {0xB3, 0x65, 0x7F},
                                                    {0xB3, 0x64, 0x7F}}));
}

TEST_F(MidiOutControllers, FineTuningIsClampedScaledAndSkipsThePercussionChannel) {
  const struct {
    int cents;
    int stored;
    std::uint8_t msb, lsb;
  } cases[] = {
      {-120, -100, 0x00, 0x00}, {-100, -100, 0x00, 0x00}, {-50, -50, 0x20, 0x00},
      {-1, -1, 0x3F, 0x2E},     {0, 0, 0x40, 0x00},       {1, 1, 0x40, 0x52},
      {50, 50, 0x60, 0x00},     {100, 100, 0x7F, 0x7F},   {120, 100, 0x7F, 0x7F},
  };
  // Cents are clamped to ±100 and mapped onto 14 bits around 8192 at 81.92 per cent, rounded and
  // capped at 16383: 1 cent gives 8192 + 82 = 64 * 128 + 82, sent as 0x40, 0x52; -1 gives 8110 =
  // 63 * 128 + 46, sent as 0x3F, 0x2E; 100 would be 16384 and is capped to 0x7F, 0x7F.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cents);
    device_.ClearLog();
    out_.SetTotalFineTune(c.cents);
    EXPECT_EQ(out_.TotalFineTune(), c.stored);
    EXPECT_EQ(device_.Messages(), FineTuneMessages(c.msb, c.lsb));
    // Channel 9 gets no tuning messages at all, although the stored value still changes.
    EXPECT_TRUE(device_.ChannelMessages(9).empty());
  }
}

TEST_F(MidiOutControllers, MasterVolumeIsAUniversalSysEx) {
  // Volume 100 appears as 0x64 in the last data byte, after a zero byte.
  out_.SetMidiTotalVolume(100);
  EXPECT_EQ(out_.MidiTotalVolume(), 100);
  EXPECT_EQ(device_.LongMessages(),
            (std::vector<Bytes>{{0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x64, 0xF7}}));
  EXPECT_TRUE(device_.ShortMessages().empty());
  EXPECT_EQ(out_.GetLastResult(), kMidiOk);
}

TEST_F(MidiOutControllers, LongMessageWaitsWhileTheDeviceIsStillPlaying) {
  // The device answers "still playing" to the first three unprepare calls, so the output must
  // retry until the fourth succeeds.
  device_.SetStillPlayingCalls(3);
  const int before = device_.UnprepareCalls();
  out_.SetMidiTotalVolume(90);
  EXPECT_EQ(device_.UnprepareCalls() - before, 4);  // three "still playing", then done
  EXPECT_EQ(out_.GetLastResult(), kMidiOk);
  EXPECT_EQ(device_.LongMessages(), (std::vector<Bytes>{MasterVolumeMessage(90)}));
}

TEST_F(MidiOutControllers, LongMessageGivesUpAfter30msWithStillPlaying) {
  // An hour of "still playing" outlasts the 30 ms limit, so the output stops retrying and reports
  // kMidiStillPlaying.
  device_.SetStillPlayingFor(std::chrono::hours(1));
  const int before = device_.UnprepareCalls();
  const auto start = std::chrono::steady_clock::now();
  out_.SysEx(kGMSystemOn);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_EQ(out_.GetLastResult(), kMidiStillPlaying);
  EXPECT_GT(device_.UnprepareCalls() - before, 1);

  // The device kept its own copy, so the next message goes out as usual.
  device_.SetStillPlayingFor({});
  out_.SetMidiTotalVolume(80);
  EXPECT_EQ(out_.GetLastResult(), kMidiOk);
  EXPECT_EQ(device_.LongMessages(), (std::vector<Bytes>{kGMSystemOn, MasterVolumeMessage(80)}));
}

TEST_F(MidiOutControllers, FailedPrepareOrSendDropsTheMessage) {
  const int before = device_.UnprepareCalls();
  // A failed prepare drops the message with no unprepare, yet the stored volume still becomes 90.
  device_.SetPrepareResult(kMidiNoMemory);
  out_.SetMidiTotalVolume(90);
  EXPECT_EQ(out_.GetLastResult(), kMidiNoMemory);
  EXPECT_EQ(out_.MidiTotalVolume(), 90);

  device_.SetPrepareResult(kMidiOk);
  // A send that fails after a good prepare drops the message too, and the unchanged unprepare
  // count shows no unprepare follows it either.
  device_.SetSendLongResult(kMidiNotReady);
  out_.SysEx(kGMSystemOn);
  EXPECT_EQ(out_.GetLastResult(), kMidiNotReady);

  EXPECT_TRUE(device_.LongMessages().empty());
  EXPECT_EQ(device_.UnprepareCalls(), before);
}

TEST_F(MidiOutControllers, WithoutDeviceNothingIsSentAndLastResultStays) {
  // After Close there is no handle, so the calls below neither send anything nor change the last
  // result.
  out_.Close();
  const TMidiResult after_close = out_.GetLastResult();
  const int opens = device_.OpenCalls();
  out_.SetMidiTotalVolume(64);
  out_.SysEx(kGMSystemOn);
  EXPECT_EQ(out_.GetLastResult(), after_close);
  EXPECT_EQ(out_.MidiTotalVolume(), 64);
  out_.InitControllers();
  out_.SetTotalFineTune(50);
  EXPECT_EQ(out_.TotalFineTune(), 50);
  EXPECT_TRUE(device_.Messages().empty());
  // None of these calls tries to reopen a device.
  EXPECT_EQ(device_.OpenCalls(), opens);
}

}  // namespace
