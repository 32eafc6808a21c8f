// The export's recorder: what a computed playback is written from.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "midi/MessageRecorder.h"
#include "midi/MidiOut.h"

namespace {

using namespace std::chrono_literals;

// Reduces recorded messages to their packed words so a whole sequence compares in one expectation;
// the due times are checked separately.
std::vector<std::uint32_t> Words(const std::vector<TDueMessage>& messages) {
  std::vector<std::uint32_t> words;
  for (const TDueMessage& m : messages) words.push_back(m.Word);
  return words;
}

TEST(MessageRecorder, KeepsShortMessagesWithTheirDueTimesInTheOrderSent) {
  TMessageRecorder recorder;
  TMidiHandle h = 0;
  ASSERT_EQ(recorder.Open(kMidiMapper, h), kMidiOk);
  const TMidiTime start = TMidiClock::now();
  // A complete system-exclusive message from 0xF0 to 0xF7; the recorder accepts it through
  // prepare, send and unprepare, but Take returns none of it, as the word list below shows.
  const std::uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  // The packed word holds status 0x99 in its low byte with note 0x23 and velocity 0x7F above it,
  // and is due 10 ms after start.
  EXPECT_EQ(recorder.ShortMessage(h, 0x7F2399, start + 10ms), kMidiOk);
  EXPECT_EQ(recorder.PrepareLongMessage(h, sysex, sizeof sysex), kMidiOk);
  EXPECT_EQ(recorder.SendLongMessage(h, sysex, sizeof sysex), kMidiOk);
  EXPECT_EQ(recorder.UnprepareLongMessage(h), kMidiOk);
  // Order is the order sent, whatever the times.
  EXPECT_EQ(recorder.ShortMessage(h, 0x402389, start), kMidiOk);

  const std::vector<TDueMessage> taken = recorder.Take();
  EXPECT_EQ(Words(taken), (std::vector<std::uint32_t>{0x7F2399, 0x402389}));
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].Due, start + 10ms);
  EXPECT_EQ(taken[1].Due, start);
  // Take hands over what was recorded and empties the recorder, so a second call finds nothing.
  EXPECT_TRUE(recorder.Take().empty());
}

TEST(MessageRecorder, OneDeviceThatRefusesWhatIsNotOpen) {
  TMessageRecorder recorder;
  std::string name;
  EXPECT_EQ(recorder.DeviceCount(), 1);
  EXPECT_EQ(recorder.DeviceName(0, name), kMidiOk);
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(recorder.DeviceName(1, name), kMidiBadDeviceId);
  TMidiHandle h = 7;
  EXPECT_EQ(recorder.Open(1, h), kMidiBadDeviceId);
  // A refused Open still writes zero into the handle, and zero is then rejected as not open.
  EXPECT_EQ(h, 0);
  EXPECT_EQ(recorder.ShortMessage(h, 0x7F2399), kMidiInvalidHandle);
  ASSERT_EQ(recorder.Open(0, h), kMidiOk);
  EXPECT_EQ(recorder.Reset(h), kMidiOk);
  EXPECT_EQ(recorder.Close(h), kMidiOk);
  EXPECT_EQ(recorder.ShortMessage(h, 0x7F2399), kMidiInvalidHandle);
  // Once closed, a handle is refused both for messages and for a second Close.
  EXPECT_EQ(recorder.Close(h), kMidiInvalidHandle);
  EXPECT_TRUE(recorder.Take().empty());
}

// Through TMidiOut: the set-up's controllers are due when sent, a note given
// a time keeps it.
TEST(MessageRecorder, RecordsWhatTheOutputSendsWithTheTimesItGives) {
  TMessageRecorder recorder;
  TMidiOut out(recorder, {kMidiMapper, 0});
  EXPECT_EQ(out.OpenErrorText(), "");
  const std::vector<TDueMessage> setup = recorder.Take();
  EXPECT_FALSE(setup.empty());
  // An hour ahead puts the notes' due times clearly after every set-up message, which the last
  // loop relies on.
  const TMidiTime due = TMidiClock::now() + 1h;
  out.NoteOn(9, 36, 100, due);
  out.NoteOff(9, 36, due + 62ms);
  const std::vector<TDueMessage> notes = recorder.Take();
  // Note-on of channel 9, note 36, velocity 100 (0x99, 0x24, 0x64), then note-off with release
  // velocity 0x40 (0x89, 0x24, 0x40).
  EXPECT_EQ(Words(notes), (std::vector<std::uint32_t>{0x642499, 0x402489}));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].Due, due);
  EXPECT_EQ(notes[1].Due, due + 62ms);
  for (const TDueMessage& m : setup) EXPECT_LT(m.Due, due);
}

}  // namespace
