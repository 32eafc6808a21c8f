// A device change on one thread while another keeps sending notes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/midi/MidiOutTestSupport.h"

namespace {

TEST(MidiOutThreads, NotesKeepFlowingWhileTheDeviceChanges) {
  ScopedMidiOutSettings settings(0, 1);
  RecordingDevice device(RecordingDevice::NumberedNames(3));
  TMidiOut out(device);
  // Reading back from inside an event, on the sending thread, must not block.
  std::atomic<int> off_events{0};
  out.OnNoteOffEvent = [&](TMidiOut* sender, int ch, int, bool) {
    (void)sender->ChannelNotes(ch);
    off_events.fetch_add(1);
  };

  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread worker([&] {
    for (int n = 0; !stop.load(); ++n) {
      const int ch = n % 16;
      const int note = 30 + n % 60;
      out.NoteOn(ch, note, 100);
      out.NoteOn(ch, note + 1, 100);
      for (int slot : out.ChannelNotes(ch))  // silence the channel the engine's way
        if (slot >= 0) out.NoteOff(ch, slot);
      out.ChangeProgramNum(static_cast<std::uint8_t>(ch), static_cast<std::uint8_t>(n % 128));
      rounds.store(n + 1);
    }
    out.NoteOn(9, 36, 100);  // left sounding for the last selection to clear
  });
  const std::thread::id worker_id = worker.get_id();

  const int targets[] = {1, 2, kMidiMapper, 0};
  for (int i = 0; i < 20; ++i) {
    // Let the worker get going before each change, so the two overlap.
    const int seen = rounds.load();
    while (rounds.load() < seen + 20) std::this_thread::yield();
    out.SetDevID(targets[i % 4]);
    EXPECT_EQ(out.OpenErrorText(), "");
  }
  stop.store(true);
  worker.join();
  EXPECT_GT(off_events.load(), 0);
  ASSERT_FALSE(AllSlotsEmpty(out.NoteTable()));

  out.SetDevID(1);
  EXPECT_TRUE(AllSlotsEmpty(out.NoteTable()));
  EXPECT_EQ(device.OpenHandles(), 1);
  EXPECT_EQ(device.InvalidHandleCalls(), 0);

  // Every message reached the device that was open when it was sent, and
  // the worker's notes really went out between the changes.
  MidiHandle open_handle = 0;
  int from_worker = 0;
  for (const RecordedMessage& m : device.Log()) {
    switch (m.Kind) {
      case RecordedMessage::rkOpen:
        open_handle = m.Handle;
        break;
      case RecordedMessage::rkClose:
        EXPECT_EQ(m.Handle, open_handle);
        open_handle = 0;
        break;
      default:
        EXPECT_EQ(m.Handle, open_handle);
        if (m.Thread == worker_id) ++from_worker;
    }
  }
  EXPECT_GT(from_worker, 0);
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// The selection's pauses are the main thread's alone: the worker keeps its
// pace through them, its notes meanwhile go nowhere, and no note is left
// sounding on either device.
TEST(MidiOutThreads, ADeviceChangeNeverHoldsUpTheWorker) {
  ScopedMidiOutSettings settings(0, 300);
  RecordingDevice device(RecordingDevice::NumberedNames(2));
  TMidiOut out(device);

  std::atomic<bool> stop{false};
  std::vector<Clock::time_point> returned;
  returned.reserve(1 << 20);
  std::thread worker([&] {
    while (!stop.load()) {
      out.NoteOn(9, 75, 100);
      out.NoteOff(9, 75);
      if (returned.size() < returned.capacity()) returned.push_back(Clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const Clock::time_point began = Clock::now();
  out.SetDevID(1);
  const Clock::time_point ended = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.store(true);
  worker.join();

  // The worker went on inside the 300 ms close pause.
  const auto inside = std::count_if(returned.begin(), returned.end(), [&](Clock::time_point t) {
    return t > began + std::chrono::milliseconds(50) && t < began + std::chrono::milliseconds(250);
  });
  EXPECT_GT(inside, 0);
  ASSERT_GT(ended - began, std::chrono::milliseconds(300));

  // Nothing of the worker's between the old device's reset and the end of
  // the new one's set-up; every note-on it sent is turned off on that device.
  const std::thread::id worker_id = worker.get_id();
  MidiHandle handle = 0;
  int sounding = 0;
  bool changing = false;
  for (const RecordedMessage& m : device.Log()) {
    if (m.Kind == RecordedMessage::rkReset) changing = true, sounding = 0;  // all notes off
    if (m.Kind == RecordedMessage::rkOpen) handle = m.Handle;
    if (m.Kind != RecordedMessage::rkShort || m.Thread != worker_id) continue;
    EXPECT_FALSE(changing && m.Time < ended) << "a worker note reached a device mid-change";
    EXPECT_EQ(m.Handle, handle);
    sounding += (m.Status() & 0xF0) == 0x90 ? 1 : -1;
    EXPECT_GE(sounding, 0);
  }
  EXPECT_EQ(sounding, 0);
}

}  // namespace
