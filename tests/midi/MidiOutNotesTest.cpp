// Notes, program changes and the sounding-note bookkeeping.

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/midi/MidiOutTestSupport.h"

namespace {

// One scripted call: a note-on with its velocity, or a note-off.
struct NoteStep {
  bool on;
  int channel;
  int note;
  int velocity;  // note-on only
};

NoteStep On(int channel, int note, int velocity) { return {true, channel, note, velocity}; }
NoteStep Off(int channel, int note) { return {false, channel, note, 0}; }

// One channel's expected slots: the given notes from slot 0 on, and -1, the empty mark, in every
// remaining slot.
TChannelNotesType Slots(std::initializer_list<int> notes) {
  TChannelNotesType slots;
  slots.fill(-1);
  std::size_t i = 0;
  for (int n : notes) slots[i++] = n;
  return slots;
}

// A script of calls with the words the device should get, the events in order, and the single
// channel whose slots are checked afterwards; every other channel must end empty.
struct NoteCase {
  const char* name;
  std::vector<NoteStep> steps;
  std::vector<std::uint32_t> sent;
  std::vector<std::string> events;
  int channel;              // the one channel that may hold notes afterwards
  TChannelNotesType slots;  // its slots afterwards
};

std::vector<NoteCase> NoteCases() {
  // Note-offs go out with release velocity 0x40; a velocity above 127 is clamped, but a negative
  // velocity drops the note-on just as a channel outside 0..15 or a note outside 0..127 does.
  std::vector<NoteCase> cases = {
      {"velocity above 127 is sent as 127",
       {On(0, 60, 200)},
       {Word(0x90, 0x3C, 0x7F)},
       {"on 0 60 127"},
       0,
       Slots({60})},
      {"requests out of range are dropped",
       {On(16, 60, 100), On(-1, 60, 100), On(0, 128, 100), On(0, -1, 100), On(0, 60, -1),
        Off(16, 60), Off(-1, 60), Off(0, 128), Off(0, -1)},
       {},
       {},
       0,
       Slots({})},
      {"velocity 0 is a note-on that takes a slot",
       {On(2, 64, 0)},
       {Word(0x92, 64, 0)},
       {"on 2 64 0"},
       2,
       Slots({64})},
      {"a note twice takes two slots; the first off empties the lower one",
       {On(1, 60, 90), On(1, 60, 91), Off(1, 60)},
       {Word(0x91, 60, 90), Word(0x91, 60, 91), Word(0x81, 60, 0x40)},
       {"on 1 60 90", "on 1 60 91", "off 1 60 sounding"},
       1,
       Slots({-1, 60})},
      {"the second off of a repeated note leaves the channel silent",
       {On(1, 60, 90), On(1, 60, 91), Off(1, 60), Off(1, 60)},
       {Word(0x91, 60, 90), Word(0x91, 60, 91), Word(0x81, 60, 0x40), Word(0x81, 60, 0x40)},
       {"on 1 60 90", "on 1 60 91", "off 1 60 sounding", "off 1 60 silent"},
       1,
       Slots({})},
      {"note-off of a silent note is still sent and reported",
       {Off(3, 70)},
       {Word(0x83, 70, 0x40)},
       {"off 3 70 silent"},
       3,
       Slots({})},
      {"note-off of a note not sounding leaves the others",
       {On(3, 60, 100), Off(3, 61)},
       {Word(0x93, 60, 100), Word(0x83, 61, 0x40)},
       {"on 3 60 100", "off 3 61 sounding"},
       3,
       Slots({60})},
      {"a note-on takes the lowest empty slot",
       {On(4, 60, 100), On(4, 62, 100), Off(4, 60), On(4, 64, 100)},
       {Word(0x94, 60, 100), Word(0x94, 62, 100), Word(0x84, 60, 0x40), Word(0x94, 64, 100)},
       {"on 4 60 100", "on 4 62 100", "off 4 60 sounding", "on 4 64 100"},
       4,
       Slots({64, 62})},
  };

  // Channel 9 gets seventeen note-ons from note 36; every one is sent and reported, but only the
  // first sixteen find a slot.
  NoteCase seventeen{"seventeen notes are all sent, sixteen recorded", {}, {}, {}, 9, {}};
  for (int i = 0; i < 17; ++i) {
    seventeen.steps.push_back(On(9, 36 + i, 100));
    seventeen.sent.push_back(Word(0x99, static_cast<std::uint8_t>(36 + i), 100));
    seventeen.events.push_back("on 9 " + std::to_string(36 + i) + " 100");
  }
  // Slots 0 to 15 hold notes 36 to 51; the seventeenth note, 52, is left out.
  for (int i = 0; i < 16; ++i) seventeen.slots[i] = 36 + i;
  cases.push_back(seventeen);
  return cases;
}

// With no device the messages go nowhere, but the table and the events
// behave exactly as with one.
TEST(MidiOutNotes, BookkeepingWithAndWithoutDevice) {
  // Each case runs once with a device and once where opening failed, and both runs must agree on
  // events and table.
  for (bool device_open : {true, false}) {
    for (const NoteCase& c : NoteCases()) {
      SCOPED_TRACE(std::string(c.name) + (device_open ? " (device open)" : " (no device)"));
      TRecordingDevice device({"Synth A"});
      // Device 0 fails to open with kMidiNoDriver, so the output has no handle to send through.
      if (!device_open) device.SetOpenResult(0, kMidiNoDriver);
      TMidiOut out(device, {0, 0});
      // Drops the creation's set-up messages so only the script's words are compared.
      device.ClearLog();
      std::vector<std::string> events;
      out.OnNoteOnEvent = [&](TMidiOut* sender, int ch, int note, int volume) {
        EXPECT_EQ(sender, &out);
        events.push_back("on " + std::to_string(ch) + " " + std::to_string(note) + " " +
                         std::to_string(volume));
      };
      // The flag reads "silent" when the channel has no note left in any slot after the off:
      // turning off 61 while 60 still sounds reports "sounding", and so does the first off of a
      // doubled note.
      out.OnNoteOffEvent = [&](TMidiOut* sender, int ch, int note, bool silent) {
        EXPECT_EQ(sender, &out);
        events.push_back("off " + std::to_string(ch) + " " + std::to_string(note) +
                         (silent ? " silent" : " sounding"));
      };

      for (const NoteStep& s : c.steps) {
        if (s.on)
          out.NoteOn(s.channel, s.note, s.velocity);
        else
          out.NoteOff(s.channel, s.note);
      }

      // Without a device no short message reaches the device at all, yet the events and the table
      // must match the open run.
      EXPECT_EQ(device.ShortMessages(), device_open ? c.sent : std::vector<std::uint32_t>{});
      EXPECT_EQ(events, c.events);
      TNoteTableType expected;
      for (auto& channel : expected) channel.fill(-1);
      // Every channel but c.channel is expected to be all -1.
      expected[c.channel] = c.slots;
      EXPECT_EQ(out.NoteTable(), expected);
      // ChannelNotes must return the same row as the whole table.
      EXPECT_EQ(out.ChannelNotes(c.channel), c.slots);
    }
  }
}

TEST(MidiOutNotes, ChannelNotesOutsideTheChannelsIsEmpty) {
  TRecordingDevice device({"Synth A"});
  TMidiOut out(device, {0, 0});
  out.NoteOn(0, 60, 100);
  out.NoteOn(15, 61, 100);
  // Channels outside 0..15 give an all-empty row rather than failing.
  EXPECT_EQ(out.ChannelNotes(-1), Slots({}));
  EXPECT_EQ(out.ChannelNotes(16), Slots({}));
  EXPECT_EQ(out.ChannelNotes(15), Slots({61}));
}

// Events run after the component's lock is released, so a handler may call
// straight back into it.
TEST(MidiOutNotes, EventHandlersMayCallBackIntoTheComponent) {
  TRecordingDevice device({"Synth A"});
  TMidiOut out(device, {0, 0});
  TChannelNotesType seen{};
  out.OnNoteOnEvent = [&](TMidiOut* sender, int ch, int note, int) {
    // When the note-on event runs the note already sits in its slot; the NoteOff inside the
    // handler then empties it, and with no note left the off is reported silent.
    seen = sender->ChannelNotes(ch);
    sender->NoteOff(ch, note);  // a handler that refuses to let notes ring
  };
  bool silent = false;
  out.OnNoteOffEvent = [&](TMidiOut*, int, int, bool s) { silent = s; };

  out.NoteOn(5, 72, 100);
  EXPECT_EQ(seen, Slots({72}));
  EXPECT_TRUE(silent);
  EXPECT_EQ(out.ChannelNotes(5), Slots({}));
  EXPECT_EQ(device.ChannelMessages(5).back(), Word(0x85, 72, 0x40));
}

TEST(MidiOutNotes, ResetEmptiesTheTableAndTheDeviceWithoutEvents) {
  TRecordingDevice device({"Synth A"});
  TMidiOut out(device, {0, 0});
  out.NoteOn(0, 60, 100);
  out.NoteOn(9, 36, 100);
  // From here the device refuses short messages, so the third note-on fails yet is still tracked.
  device.SetShortMessageResult(kMidiNotReady);
  out.NoteOn(9, 38, 100);
  ASSERT_EQ(out.GetLastResult(), kMidiNotReady);
  int off_events = 0;
  // Installed after the notes, so only Reset could fire it.
  out.OnNoteOffEvent = [&](TMidiOut*, int, int, bool) { ++off_events; };
  const int resets = device.ResetCalls();

  // Reset empties every slot and resets the device once, keeps the handle open, and neither
  // records its own result nor fires note-off events.
  out.Reset();
  EXPECT_TRUE(AllSlotsEmpty(out.NoteTable()));
  EXPECT_EQ(device.ResetCalls(), resets + 1);
  EXPECT_NE(out.hMidiOut(), 0);
  EXPECT_EQ(out.GetLastResult(), kMidiNotReady);  // the reset's result is not kept
  EXPECT_EQ(off_events, 0);
}

TEST(MidiOutNotes, ShortMessageResultGoesToLastResult) {
  TRecordingDevice device({"Synth A"});
  TMidiOut out(device, {0, 0});
  device.SetShortMessageResult(kMidiNotReady);
  out.NoteOn(0, 60, 100);
  EXPECT_EQ(out.GetLastResult(), kMidiNotReady);
  EXPECT_EQ(out.ChannelNotes(0), Slots({60}));  // tracked though refused
  device.SetShortMessageResult(kMidiOk);
  out.NoteOff(0, 60);
  EXPECT_EQ(out.GetLastResult(), kMidiOk);

  out.Close();
  // Unlike the long messages, which leave the last result alone without a device, a note-on after
  // Close records kMidiInvalidHandle.
  out.NoteOn(0, 60, 100);
  EXPECT_EQ(out.GetLastResult(), kMidiInvalidHandle);
}

TEST(MidiOutNotes, ProgramChangeSendsTwoDataBytesAndTracksNothing) {
  TRecordingDevice device({"Synth A"});
  TMidiOut out(device, {0, 0});
  device.ClearLog();
  int events = 0;
  out.OnNoteOnEvent = [&](TMidiOut*, int, int, int) { ++events; };
  out.OnNoteOffEvent = [&](TMidiOut*, int, int, bool) { ++events; };

  // A program change carries the program in the first data byte and zero in the second.
  out.ChangeProgramNum(5, 33);
  out.ChangeProgramNum(3, 0);
  out.ChangeProgramNum(4, 127);
  EXPECT_EQ(device.ShortMessages(),
            (std::vector<std::uint32_t>{Word(0xC5, 33, 0), Word(0xC3, 0, 0), Word(0xC4, 127, 0)}));
  EXPECT_EQ(out.GetLastResult(), kMidiOk);
  EXPECT_EQ(events, 0);
  EXPECT_TRUE(AllSlotsEmpty(out.NoteTable()));
}

}  // namespace

namespace {

// A message given a due time carries it to the device; everything else is
// due the moment it reaches the device.
TEST(MidiOutNotes, MessagesCarryTheirDueTime) {
  TRecordingDevice device;
  TMidiOut out(device, {0, 0});
  device.ClearLog();

  // Three milliseconds in the past: a due time already gone is passed on unchanged.
  const TMidiTime due = TMidiClock::now() - std::chrono::milliseconds(3);
  out.NoteOff(9, 36, due);
  out.NoteOn(9, 36, 100, due);
  out.ChangeProgramNum(3, 33, due + std::chrono::milliseconds(1));
  // Read after the timed calls, so every untimed message must be due no earlier than this.
  const TMidiTime before = TMidiClock::now();
  out.NoteOn(9, 38, 90);
  out.InitController(2);

  const std::vector<TRecordedMessage> log = device.Log();
  // Three timed messages, one untimed note-on and the seven control changes of InitController.
  ASSERT_EQ(log.size(), 3u + 1u + 7u);
  EXPECT_EQ(log[0].Due, due);
  EXPECT_EQ(log[1].Due, due);
  EXPECT_EQ(log[2].Due, due + std::chrono::milliseconds(1));
  for (std::size_t i = 3; i < log.size(); ++i) {
    EXPECT_GE(log[i].Due, before) << i;
    // Untimed messages are due when sent, so their due time is no later than the moment the device
    // logged them.
    EXPECT_LE(log[i].Due, log[i].Time) << i;
  }
}

}  // namespace
