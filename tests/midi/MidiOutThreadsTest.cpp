// A device change on one thread while another keeps sending notes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tests/midi/MidiOutTestSupport.h"

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Waits for a condition another thread brings about; false at the deadline.
template <typename Condition>
bool WaitFor(Condition condition, TClock::duration deadline = 10s) {
  for (const auto until = TClock::now() + deadline; !condition();) {
    if (TClock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(MidiOutThreads, NotesKeepFlowingWhileTheDeviceChanges) {
  TRecordingDevice device(TRecordingDevice::NumberedNames(3));
  TMidiOut out(device, {0, 1});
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
    EXPECT_TRUE(WaitFor([&] { return rounds.load() >= seen + 20; }));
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
  TMidiHandle open_handle = 0;
  int from_worker = 0;
  for (const TRecordedMessage& m : device.Log()) {
    switch (m.Kind) {
      case TRecordedMessage::rkOpen:
        open_handle = m.Handle;
        break;
      case TRecordedMessage::rkClose:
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

// The selection's pauses are the main thread's alone: the worker keeps its
// pace through them, its notes meanwhile go nowhere, and no note is left
// sounding on either device.
TEST(MidiOutThreads, ADeviceChangeNeverHoldsUpTheWorker) {
  TRecordingDevice device(TRecordingDevice::NumberedNames(2));
  TMidiOut out(device, {0, 300});

  // Each round: when it called NoteOn, when NoteOff came back.
  std::mutex rounds_mutex;
  std::vector<std::pair<TClock::time_point, TClock::time_point>> rounds;
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop.load()) {
      const TClock::time_point began = TClock::now();
      out.NoteOn(9, 75, 100);
      out.NoteOff(9, 75);
      const TClock::time_point ended = TClock::now();
      {
        std::lock_guard lock(rounds_mutex);
        rounds.emplace_back(began, ended);
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  const std::thread::id worker_id = worker.get_id();
  auto round_count = [&] {
    std::lock_guard lock(rounds_mutex);
    return rounds.size();
  };
  // A whole round between the old device's close and the new one's open:
  // a selection that kept the mutex through its pause would allow none.
  auto round_inside_last_pause = [&] {
    TClock::time_point closed{}, opened{};
    for (const TRecordedMessage& m : device.Log()) {
      if (m.Kind == TRecordedMessage::rkClose) closed = m.Time;
      if (m.Kind == TRecordedMessage::rkOpen) opened = m.Time;
    }
    if (!(closed < opened)) return false;
    std::lock_guard lock(rounds_mutex);
    return std::any_of(rounds.begin(), rounds.end(),
                       [&](const auto& r) { return r.first > closed && r.second < opened; });
  };

  EXPECT_TRUE(WaitFor([&] { return round_count() >= 10; }));
  // Each change is one chance; a starved worker gets more until the deadline.
  std::size_t selections = 0;
  bool went_on = false;
  for (const auto give_up = TClock::now() + 10s; !went_on && TClock::now() < give_up;) {
    out.SetDevID(selections++ % 2 == 0 ? 1 : 0);
    went_on = round_inside_last_pause();
  }
  EXPECT_TRUE(went_on) << "the worker waited for the device change";
  // Some notes on the new device too, before the worker stops.
  const std::size_t after_change = round_count();
  EXPECT_TRUE(WaitFor([&] { return round_count() >= after_change + 10; }));
  stop.store(true);
  worker.join();

  // Nothing of the worker's between the old device's reset and the end of
  // the new one's set-up (the selection's last entry in the log), and every
  // note-on it sent is turned off on that device.
  TMidiHandle handle = 0;
  bool sounding = false;
  bool worker_since_reset = false;
  std::size_t changes = 0;
  int from_worker = 0;
  for (const TRecordedMessage& m : device.Log()) {
    if (m.Kind == TRecordedMessage::rkReset) {
      ++changes;
      sounding = false;  // all notes off
      worker_since_reset = false;
    }
    if (m.Kind == TRecordedMessage::rkOpen) handle = m.Handle;
    if (m.Thread != worker_id) {
      EXPECT_FALSE(worker_since_reset) << "a worker note reached a device mid-change";
      continue;
    }
    ASSERT_EQ(m.Kind, TRecordedMessage::rkShort);
    ++from_worker;
    worker_since_reset = true;
    EXPECT_EQ(m.Handle, handle);
    const bool note_on = (m.Status() & 0xF0) == 0x90;
    // A note-off may find nothing sounding (its note-on went nowhere); a
    // note-on never finds its note still sounding.
    if (note_on) {
      EXPECT_FALSE(sounding) << "note-on " << from_worker;
    }
    sounding = note_on;
  }
  EXPECT_GT(from_worker, 0);
  EXPECT_EQ(changes, selections);
  EXPECT_FALSE(sounding);
}

}  // namespace
