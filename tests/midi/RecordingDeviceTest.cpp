// The recording double itself: what other suites rely on.

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/RecordingDevice.h"

namespace {

// Open returns kMidiOk and a nonzero handle for the mapper and for each named device, with a
// different handle for each open. An id past the names fails with kMidiBadDeviceId. OpenCalls
// counts that failed attempt too, giving 3, while OpenHandles counts only the two live handles.
TEST(RecordingDevice, OpensExistingDevicesAndTheMapperByDefault) {
  TRecordingDevice device({"A", "B"});
  TMidiHandle h = 0;
  EXPECT_EQ(device.Open(kMidiMapper, h), kMidiOk);
  EXPECT_NE(h, 0);
  TMidiHandle h1 = 0;
  EXPECT_EQ(device.Open(1, h1), kMidiOk);
  EXPECT_NE(h1, h);
  // Starting at 7 shows that a failed open writes 0 into the handle rather than leaving it as it
  // was.
  TMidiHandle bad = 7;
  EXPECT_EQ(device.Open(2, bad), kMidiBadDeviceId);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(device.OpenHandles(), 2);
  EXPECT_EQ(device.OpenCalls(), 3);

  // With no names, even the mapper fails to open.
  TRecordingDevice none(std::vector<std::string>{});
  EXPECT_EQ(none.DeviceCount(), 0);
  EXPECT_EQ(none.Open(kMidiMapper, h), kMidiBadDeviceId);
}

// Open returns whatever code SetOpenResult gave it, even a number that is not one of the named
// constants, and leaves the handle at 0. Each attempt is still logged as rkOpen, with the returned
// code in Word.
TEST(RecordingDevice, ConfiguredOpenResultsAnyCode) {
  TRecordingDevice device({"A", "B"});
  device.SetOpenResult(0, kMidiAllocated);
  device.SetOpenResult(1, 1234);
  TMidiHandle h = 0;
  EXPECT_EQ(device.Open(0, h), kMidiAllocated);
  EXPECT_EQ(device.Open(1, h), 1234u);
  EXPECT_EQ(h, 0);
  const std::vector<TRecordedMessage> log = device.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].Kind, TRecordedMessage::rkOpen);
  EXPECT_EQ(log[1].Word, 1234u);
}

TEST(RecordingDevice, NamesAreCutToTheLayerLimitOnCharacterBoundaries) {
  // The first name is cut to 31 bytes. Each character of the second takes 3 bytes, so its 33 bytes
  // become 10 characters (30 bytes), because 31 would split a character.
  TRecordingDevice device({std::string(40, 'x'), "鼓鼓鼓鼓鼓鼓鼓鼓鼓鼓鼓"});  // 33 bytes
  std::string name;
  ASSERT_EQ(device.DeviceName(0, name), kMidiOk);
  EXPECT_EQ(name, std::string(31, 'x'));
  ASSERT_EQ(device.DeviceName(1, name), kMidiOk);
  EXPECT_EQ(name, "鼓鼓鼓鼓鼓鼓鼓鼓鼓鼓");
  EXPECT_EQ(device.DeviceName(2, name), kMidiBadDeviceId);
}

TEST(RecordingDevice, LogsMessagesInOrderAndFiltersByChannel) {
  TRecordingDevice device({"A"});
  TMidiHandle h = 0;
  ASSERT_EQ(device.Open(0, h), kMidiOk);
  const std::uint8_t sysex[] = {0xF0, 0x01, 0xF7};
  // A word puts the status in its low byte: 0x403C90 is status 0x90, data 0x3C, then 0x40.
  // Messages() unpacks words in that order. ChannelMessages(1) keeps only the 0x91 word.
  device.ShortMessage(h, 0x403C90);
  device.ShortMessage(h, 0x403C91);
  ASSERT_EQ(device.PrepareLongMessage(h, sysex, 3), kMidiOk);
  ASSERT_EQ(device.SendLongMessage(h, sysex, 3), kMidiOk);
  ASSERT_EQ(device.UnprepareLongMessage(h), kMidiOk);
  device.ShortMessage(h, 0x00F8);  // a system message belongs to no channel

  EXPECT_EQ(device.ShortMessages(), (std::vector<std::uint32_t>{0x403C90, 0x403C91, 0x00F8}));
  EXPECT_EQ(device.ChannelMessages(1), (std::vector<std::uint32_t>{0x403C91}));
  EXPECT_EQ(device.Messages(),
            (std::vector<std::vector<std::uint8_t>>{
                {0x90, 0x3C, 0x40}, {0x91, 0x3C, 0x40}, {0xF0, 0x01, 0xF7}, {0xF8, 0x00, 0x00}}));
  // Clearing the log leaves the counters alone.
  device.ClearLog();
  EXPECT_TRUE(device.Log().empty());
  EXPECT_EQ(device.ShortMessageCount(), 3u);
}

// After Close, every call with that handle returns kMidiInvalidHandle and is counted. The refused
// calls still raise CloseCalls and ResetCalls, but refused short messages are not logged.
TEST(RecordingDevice, RefusesClosedHandlesAndCountsThem) {
  TRecordingDevice device({"A"});
  TMidiHandle h = 0;
  ASSERT_EQ(device.Open(0, h), kMidiOk);
  ASSERT_EQ(device.Close(h), kMidiOk);
  EXPECT_EQ(device.ShortMessage(h, 0x403C90), kMidiInvalidHandle);
  EXPECT_EQ(device.Reset(h), kMidiInvalidHandle);
  EXPECT_EQ(device.Close(h), kMidiInvalidHandle);
  EXPECT_EQ(device.InvalidHandleCalls(), 3);
  EXPECT_TRUE(device.ShortMessages().empty());
  EXPECT_EQ(device.CloseCalls(), 2);
  EXPECT_EQ(device.ResetCalls(), 1);
}

TEST(RecordingDevice, StillPlayingForACountOfCalls) {
  TRecordingDevice device({"A"});
  TMidiHandle h = 0;
  ASSERT_EQ(device.Open(0, h), kMidiOk);
  // The first two unprepares after each send report kMidiStillPlaying and the third succeeds. The
  // count restarts with every send, so two rounds make six calls.
  device.SetStillPlayingCalls(2);
  const std::uint8_t sysex[] = {0xF0, 0xF7};
  for (int round = 0; round < 2; ++round) {  // every message starts its own count
    ASSERT_EQ(device.SendLongMessage(h, sysex, 2), kMidiOk);
    EXPECT_EQ(device.UnprepareLongMessage(h), kMidiStillPlaying);
    EXPECT_EQ(device.UnprepareLongMessage(h), kMidiStillPlaying);
    EXPECT_EQ(device.UnprepareLongMessage(h), kMidiOk);
  }
  EXPECT_EQ(device.UnprepareCalls(), 6);
}

TEST(RecordingDevice, LoggingOffOnlyCounts) {
  TRecordingDevice device({"A"});
  // With logging off, calls still update the counters.
  device.SetLogging(false);
  TMidiHandle h = 0;
  ASSERT_EQ(device.Open(0, h), kMidiOk);
  device.ShortMessage(h, 0x403C90);
  EXPECT_TRUE(device.Log().empty());
  EXPECT_EQ(device.ShortMessageCount(), 1u);
}

TEST(RecordingDeviceThreads, RecordsTheSendingThread) {
  TRecordingDevice device({"A"});
  TMidiHandle h = 0;
  ASSERT_EQ(device.Open(0, h), kMidiOk);
  std::thread::id other;
  std::thread sender([&] {
    other = std::this_thread::get_id();
    device.ShortMessage(h, 0x403C99);
  });
  sender.join();
  device.ShortMessage(h, 0x403C89);
  const std::vector<TRecordedMessage> log = device.Log();
  // The open is entry 0, so the two messages are entries 1 and 2. The join makes the other
  // thread's message come first, and the times follow that order.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].Thread, other);
  EXPECT_EQ(log[2].Thread, std::this_thread::get_id());
  EXPECT_LE(log[1].Time, log[2].Time);
}

}  // namespace
