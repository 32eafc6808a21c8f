/*
 * Checks the test double TRecordingMidiInput that other tests use. Play reports a note only while
 * a listed source is connected, and the note callback runs on the thread that called Play. Connect
 * calls are recorded even when they are refused. SetSources announces the change and drops a
 * connection whose source has gone.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/RecordingMidiInput.h"

namespace {

TEST(RecordingMidiInput, ReportsPlayedNotesOnlyFromAConnectedSource) {
  TRecordingMidiInput input({{"pads", "Drum Pads"}, {"keys", "Keyboard"}});
  std::vector<int> notes;
  std::thread::id reportedOn;
  input.OnNoteOn = [&](int note, int, TMidiTime) {
    notes.push_back(note);
    reportedOn = std::this_thread::get_id();
  };
  ASSERT_TRUE(input.Start());
  // Before any Connect, Play reports nothing and returns false.
  EXPECT_FALSE(input.Play(35, 100));
  EXPECT_FALSE(input.Connect("nothing"));
  ASSERT_TRUE(input.Connect("pads"));
  std::thread feeder([&] { EXPECT_TRUE(input.Play(36, 100)); });
  const std::thread::id feederId = feeder.get_id();
  feeder.join();
  EXPECT_EQ(reportedOn, feederId);
  // A refused Connect also leaves the earlier connection off, so the Play after it fails.
  input.SetConnectAccepted(false);
  EXPECT_FALSE(input.Connect("keys"));
  EXPECT_FALSE(input.Play(37, 100));
  EXPECT_EQ(notes, std::vector<int>{36});
  EXPECT_EQ(input.ConnectCalls(), (std::vector<std::string>{"nothing", "pads", "keys"}));
}

TEST(RecordingMidiInput, ASourceThatGoesIsAnnouncedAndDisconnected) {
  TRecordingMidiInput input(std::vector<TMidiSource>{{"usb", "USB Keyboard"}});
  int changes = 0;
  input.OnSourcesChanged = [&] { ++changes; };
  input.OnNoteOn = [](int, int, TMidiTime) {};
  input.Start();
  ASSERT_TRUE(input.Connect("usb"));
  input.SetSources({});
  // One SetSources call gives exactly one change.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(input.Sources().empty());
  EXPECT_EQ(input.Connected(), "");
  EXPECT_FALSE(input.Play(36, 100));
}

}  // namespace
