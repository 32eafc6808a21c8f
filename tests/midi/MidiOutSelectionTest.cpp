// Creation, device selection, the user's error texts and closing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tests/midi/MidiOutTestSupport.h"

using namespace std::chrono_literals;

namespace {

// Index of the first long message equal to `bytes`, or -1.
int FindLong(const std::vector<TRecordedMessage>& log, const Bytes& bytes) {
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i].Kind == TRecordedMessage::rkLong && log[i].Bytes == bytes)
      return static_cast<int>(i);
  return -1;
}

// Returns the first entry of the kind, used below to find where the open lands in a log.
int FindKind(const std::vector<TRecordedMessage>& log, TRecordedMessage::TKind kind) {
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i].Kind == kind) return static_cast<int>(i);
  return -1;
}

TEST(MidiOutSelection, CreationOpensTheDefaultDeviceAndSendsTheSetUpSequence) {
  TRecordingDevice device({"Synth A", "Port B"});
  // kMidiMapper asks for the default device; the second value is the pause before opening, zero
  // here and 20 ms in the device-change test.
  TMidiOut out(device, {kMidiMapper, 0});

  EXPECT_EQ(out.DeviceCount(), 2);
  EXPECT_EQ(out.DeviceCaps(), (std::vector<std::string>{"Synth A", "Port B"}));
  EXPECT_EQ(out.DevID(), kMidiMapper);
  EXPECT_NE(out.hMidiOut(), 0);
  EXPECT_EQ(out.OpenErrorText(), "");
  // A new output starts at volume 127 and fine tune 0, which is why the set-up is expected to send
  // 0x7F, 0x40, 0x00.
  EXPECT_EQ(out.MidiTotalVolume(), 127);
  EXPECT_EQ(out.TotalFineTune(), 0);
  EXPECT_EQ(out.GetLastResult(), kMidiOk);
  EXPECT_FALSE(out.PercussMode());
  EXPECT_TRUE(AllSlotsEmpty(out.NoteTable()));

  // SelectionMessages takes the master volume byte and the fine-tune MSB and LSB that the set-up
  // should send.
  EXPECT_EQ(device.Messages(), SelectionMessages(0x7F, 0x40, 0x00));
  const std::vector<TRecordedMessage> log = device.Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().Kind, TRecordedMessage::rkOpen);
  EXPECT_EQ(log.front().Device, kMidiMapper);
  // Every logged call uses the handle returned by the open and runs on the test's own thread.
  for (const TRecordedMessage& m : log) {
    EXPECT_EQ(m.Handle, out.hMidiOut());
    EXPECT_EQ(m.Thread, std::this_thread::get_id());
  }
  // The device gets its 50 ms to come out of the reset before anything else.
  const int gm_on = FindLong(log, kGMSystemOn);
  ASSERT_GE(gm_on, 0);
  ASSERT_LT(gm_on + 1, static_cast<int>(log.size()));
  EXPECT_GE(log[gm_on + 1].Time - log[gm_on].Time, 50ms);
}

TEST(MidiOutSelection, ChangingDeviceClosesTheOldOneAndWaitsBeforeOpening) {
  TRecordingDevice device({"Synth A", "Port B"});
  TMidiOut out(device, {0, 20});
  const TMidiHandle first = out.hMidiOut();
  // A note is sounding when the device is switched; the old device gets a reset, not one note-off
  // per note, before it is closed.
  out.NoteOn(9, 36, 100);
  device.ClearLog();

  out.SetDevID(1);

  const std::vector<TRecordedMessage> log = device.Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].Kind, TRecordedMessage::rkReset);
  EXPECT_EQ(log[0].Handle, first);
  EXPECT_EQ(log[1].Kind, TRecordedMessage::rkClose);
  EXPECT_EQ(log[1].Handle, first);
  EXPECT_EQ(log[2].Kind, TRecordedMessage::rkOpen);
  EXPECT_EQ(log[2].Device, 1);
  // The 20 ms given to the constructor separates the close of the old device from the open of the
  // new one.
  EXPECT_GE(log[2].Time - log[1].Time, 20ms);
  // Only the new handle stays open on the device.
  EXPECT_EQ(device.OpenHandles(), 1);
  EXPECT_NE(out.hMidiOut(), first);
  EXPECT_EQ(out.DevID(), 1);
  EXPECT_TRUE(AllSlotsEmpty(out.NoteTable()));
  EXPECT_EQ(device.Messages(), SelectionMessages(0x7F, 0x40, 0x00));
}

TEST(MidiOutSelection, VolumeAndTuningSetWithoutDeviceReachTheNextDevice) {
  TRecordingDevice device({"Synth A", "Port B"});
  // Device 0 cannot open, so the output starts with no handle.
  device.SetOpenResult(0, kMidiNoDriver);
  TMidiOut out(device, {0, 0});
  ASSERT_EQ(out.hMidiOut(), 0);
  device.ClearLog();

  // Without a device the values are only stored and nothing is logged.
  out.SetMidiTotalVolume(100);
  out.SetTotalFineTune(1);
  EXPECT_TRUE(device.Log().empty());
  EXPECT_EQ(out.MidiTotalVolume(), 100);
  EXPECT_EQ(out.TotalFineTune(), 1);

  out.SetDevID(1);
  // The stored values reach the new device in its set-up: volume 100 as 0x64 and 1 cent as 0x40,
  // 0x52 (8192 + 82).
  EXPECT_EQ(device.Messages(), SelectionMessages(0x64, 0x40, 0x52));
  const std::vector<TRecordedMessage> log = device.Log();
  const int gm_on = FindLong(log, kGMSystemOn);
  ASSERT_GE(gm_on, 0);
  EXPECT_GE(log[gm_on + 1].Time - log[gm_on].Time, 50ms);
}

TEST(MidiOutSelection, EverySelectionEmptiesTheNoteTable) {
  TRecordingDevice device({"Synth A", "Port B"});
  // Device 1 reports itself in use, so the loop covers a successful open, a failed one, and a
  // reopen through the mapper.
  device.SetOpenResult(1, kMidiAllocated);
  TMidiOut out(device, {0, 0});
  for (int target : {0, 1, kMidiMapper}) {  // open, in use, reopened
    // One note on each of the sixteen channels, so every row must be emptied.
    for (int ch = 0; ch < 16; ++ch) out.NoteOn(ch, 40 + ch, 90);
    ASSERT_FALSE(AllSlotsEmpty(out.NoteTable()));
    out.SetDevID(target);
    EXPECT_TRUE(AllSlotsEmpty(out.NoteTable())) << "after selecting " << target;
  }
}

struct OpenErrorCase {
  const char* name;
  std::vector<std::string> devices;
  int id;
  std::optional<TMidiResult> open_result;
  std::string text;
  bool device_open;
};

// Second part of the in-use text, shared by every in-use case; its lines are separated by '\r'
// like the rest of the texts.
const std::string kInUseTail =
    "\r你可以关闭其他使用该MIDI设备的程序，\r然后再次选择该MIDI设备；\r"
    "或者选择别的未被占用的MIDI输出设备。";

TEST(MidiOutSelection, OpenErrorTextTellsTheUserWhatWentWrong) {
  // With an empty device list the no-devices text wins whatever the open returns; an in-use text
  // names the device, or "MIDI Mapper" for the mapper; any other failure names the device and
  // gives the error number.
  const OpenErrorCase cases[] = {
      {"no devices", {}, kMidiMapper, std::nullopt, "没有MIDI输出设备!", false},
      {"no devices, mapper opens anyway", {}, kMidiMapper, kMidiOk, "没有MIDI输出设备!", false},
      {"no devices, in use", {}, kMidiMapper, kMidiAllocated, "没有MIDI输出设备!", false},
      {"success", {"Synth A", "Port B"}, 1, std::nullopt, "", true},
      {"in use",
       {"Synth A", "Port B"},
       1,
       kMidiAllocated,
       "下列MIDI输出设备已被占用:\rPort B" + kInUseTail,
       false},
      {"mapper in use",
       {"Synth A"},
       kMidiMapper,
       kMidiAllocated,
       "下列MIDI输出设备已被占用:\rMIDI Mapper" + kInUseTail,
       false},
      {"no driver",
       {"Synth A", "合成器"},
       1,
       kMidiNoDriver,
       "打开下列MIDI输出设备时出现错误\r合成器\r错误号：6",
       false},
      {"other code",
       {"Synth A"},
       0,
       1234,
       "打开下列MIDI输出设备时出现错误\rSynth A\r错误号：1234",
       false},
  };
  for (const OpenErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingDevice device(c.devices);
    // Only cases with an open_result override the device's answer; the rest open normally or fail
    // on an empty list.
    if (c.open_result) device.SetOpenResult(c.id, *c.open_result);

    // At creation...
    {
      TMidiOut out(device, {c.id, 0});
      EXPECT_EQ(out.OpenErrorText(), c.text);
      EXPECT_EQ(out.hMidiOut() != 0, c.device_open);
      EXPECT_EQ(device.OpenHandles(), c.device_open ? 1 : 0);
    }
    // Leaving the scope destroys the output, which must close any device it opened.
    EXPECT_EQ(device.OpenHandles(), 0);

    // ...and on a later selection, after a text of another kind.
    {
      TMidiOut out(device, {c.id, 0});
      // Device 99 is outside every list and leaves a text of another kind first, so the next check
      // proves the text is rewritten rather than left over.
      out.SetDevID(99);
      // With no devices, 99 yields the same no-devices text, so the difference check is skipped.
      if (!c.devices.empty()) {
        ASSERT_NE(out.OpenErrorText(), c.text);
      }
      out.SetDevID(c.id);
      EXPECT_EQ(out.OpenErrorText(), c.text);
      EXPECT_EQ(out.hMidiOut() != 0, c.device_open);
    }
  }
}

TEST(MidiOutSelection, FailedOpenLeavesNoDeviceButKeepsTracking) {
  TRecordingDevice device({"Synth A", "Port B"});
  device.SetOpenResult(1, kMidiAllocated);
  TMidiOut out(device, {1, 0});
  // The open was refused as in use, so there is no handle, yet DevID keeps the requested number.
  ASSERT_EQ(out.hMidiOut(), 0);
  EXPECT_EQ(out.DevID(), 1);
  device.ClearLog();

  int on_events = 0;
  out.OnNoteOnEvent = [&](TMidiOut*, int, int, int) { ++on_events; };
  // With no device nothing is logged, but the note-on event fires and the note takes slot 0.
  out.NoteOn(9, 38, 100);
  EXPECT_TRUE(device.Log().empty());
  EXPECT_EQ(on_events, 1);
  EXPECT_EQ(out.ChannelNotes(9)[0], 38);
}

TEST(MidiOutSelection, MoreThanSixteenDevicesAreListedAndOpened) {
  // Twenty names, beyond sixteen; index 18 is named "Port 18", as the expected text below shows.
  const std::vector<std::string> names = TRecordingDevice::NumberedNames(20);
  TRecordingDevice device(names);
  device.SetOpenResult(18, kMidiAllocated);
  TMidiOut out(device, {kMidiMapper, 0});
  EXPECT_EQ(out.DeviceCount(), 20);
  EXPECT_EQ(out.DeviceCaps(), names);

  device.ClearLog();
  out.SetDevID(19);
  const std::vector<TRecordedMessage> log = device.Log();
  const int open = FindKind(log, TRecordedMessage::rkOpen);
  ASSERT_GE(open, 0);
  EXPECT_EQ(log[open].Device, 19);
  // The last logged call also goes to device 19, so the whole set-up went to the new device.
  EXPECT_EQ(log.back().Device, 19);
  EXPECT_EQ(out.OpenErrorText(), "");

  out.SetDevID(18);
  // Index 18 is reported in use under its own name from the list.
  EXPECT_EQ(out.OpenErrorText(), "下列MIDI输出设备已被占用:\rPort 18" + kInUseTail);
}

TEST(MidiOutSelection, DeviceNumberOutsideTheListFailsWithoutName) {
  TRecordingDevice device({"Synth A"});
  TMidiOut out(device, {0, 0});
  out.SetDevID(5);
  EXPECT_EQ(out.hMidiOut(), 0);
  // Device 5 has no name in a one-device list, so the name line is empty and the error number is
  // 2.
  EXPECT_EQ(out.OpenErrorText(), "打开下列MIDI输出设备时出现错误\r\r错误号：2");
}

TEST(MidiOutSelection, CloseWithoutDeviceTouchesNothing) {
  TRecordingDevice device({"Synth A"});
  device.SetOpenResult(0, kMidiNoDriver);
  TMidiOut out(device, {0, 0});
  out.NoteOn(0, 60, 100);
  const int resets = device.ResetCalls();
  const int closes = device.CloseCalls();

  // With no handle, Close resets and closes nothing and leaves the note table as it was, unlike
  // Close on an open device below.
  out.Close();
  EXPECT_EQ(device.ResetCalls(), resets);
  EXPECT_EQ(device.CloseCalls(), closes);
  EXPECT_EQ(out.ChannelNotes(0)[0], 60);
}

TEST(MidiOutSelection, CloseResetsReleasesAndEmptiesWithoutEvents) {
  TRecordingDevice device({"Synth A"});
  TMidiOut out(device, {0, 0});
  out.NoteOn(0, 60, 100);
  out.NoteOn(9, 36, 100);
  int off_events = 0;
  out.OnNoteOffEvent = [&](TMidiOut*, int, int, bool) { ++off_events; };
  device.ClearLog();

  out.Close();
  const std::vector<TRecordedMessage> log = device.Log();
  // Exactly a reset and then a close: no note-off is sent for the two tracked notes.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Kind, TRecordedMessage::rkReset);
  EXPECT_EQ(log[1].Kind, TRecordedMessage::rkClose);
  EXPECT_EQ(out.hMidiOut(), 0);
  EXPECT_EQ(out.GetLastResult(), kMidiOk);
  EXPECT_TRUE(AllSlotsEmpty(out.NoteTable()));
  EXPECT_EQ(off_events, 0);

  // After Close notes are tracked but not sent, and nothing reopens a device.
  out.NoteOn(0, 60, 100);  // tracked, no longer sent
  EXPECT_TRUE(device.ShortMessages().empty());
  EXPECT_EQ(device.OpenHandles(), 0);
}

TEST(MidiOutSelection, DestructionClosesTheDevice) {
  TRecordingDevice device({"Synth A"});
  {
    TMidiOut out(device, {0, 0});
    ASSERT_EQ(device.OpenHandles(), 1);
  }
  EXPECT_EQ(device.OpenHandles(), 0);
  // The last call the device sees from a destroyed output is the close.
  EXPECT_EQ(device.Log().back().Kind, TRecordedMessage::rkClose);
}

TEST(MidiOutSelection, HandleSetterOnlyWritesTheField) {
  TRecordingDevice device({"Synth A"});
  TMidiOut out(device, {0, 0});
  const TMidiHandle handle = out.hMidiOut();
  const int opens = device.OpenCalls();
  // Writing 0 drops the handle from the output without closing the device, and writing it back
  // opens nothing.
  out.SethMidiOut(0);
  EXPECT_EQ(out.hMidiOut(), 0);
  EXPECT_EQ(device.CloseCalls(), 0);
  out.SethMidiOut(handle);
  EXPECT_EQ(device.OpenCalls(), opens);
  EXPECT_FALSE(out.PercussMode());
  out.SetPercussMode(true);
  EXPECT_TRUE(out.PercussMode());
}

}  // namespace
