// Device selections on the output's own thread (SelectOnOwnThread): the
// owner returns at once while the device sees what a selection on the
// owner's thread gives it, pauses included.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/midi/MidiOutTestSupport.h"

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Longer than any test may run: a close delay of this length that anyone
// waited out would show as a test that never ends.
constexpr int kHourMs = 3'600'000;

template <typename Condition>
bool WaitFor(Condition condition, TClock::duration deadline = 20s) {
  for (const auto until = TClock::now() + deadline; !condition();) {
    if (TClock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TMidiOutOptions Threaded(int device, int close_delay_ms, TOnDeviceSelectedEvent selected = {}) {
  return {.DefaultMidiOutDevID = device,
          .MidiOutCloseDelay = close_delay_ms,
          .SelectOnOwnThread = true,
          .OnDeviceSelected = std::move(selected)};
}

bool HasOpenOf(const TRecordingDevice& device, int id) {
  const std::vector<TRecordedMessage> log = device.Log();
  return std::any_of(log.begin(), log.end(), [id](const TRecordedMessage& m) {
    return m.Kind == TRecordedMessage::rkOpen && m.Device == id;
  });
}

// What a device can tell apart: the call, its device, its message.
struct TSeen {
  TRecordedMessage::TKind Kind;
  int Device;
  std::uint32_t Word;
  std::vector<std::uint8_t> Bytes;
  bool operator==(const TSeen&) const = default;
};

std::vector<TSeen> Seen(const std::vector<TRecordedMessage>& log) {
  std::vector<TSeen> seen;
  for (const TRecordedMessage& m : log) seen.push_back({m.Kind, m.Device, m.Word, m.Bytes});
  return seen;
}

TEST(MidiOutSelectionThreads, SetDevIDReturnsWhileTheSelectionRuns) {
  TRecordingDevice device({"Synth A", "Port B"});
  TMidiOut out(device, Threaded(kMidiMapper, 600));
  ASSERT_TRUE(WaitFor([&] { return !out.Selecting(); }));
  ASSERT_EQ(out.DevID(), kMidiMapper);

  out.SetDevID(1);
  // Back before the device even had its close delay: the open comes later.
  EXPECT_TRUE(out.Selecting());
  EXPECT_FALSE(HasOpenOf(device, 1));

  ASSERT_TRUE(WaitFor([&] { return !out.Selecting(); }));
  EXPECT_TRUE(HasOpenOf(device, 1));
  EXPECT_EQ(out.DevID(), 1);
  EXPECT_NE(out.hMidiOut(), 0);
  EXPECT_EQ(out.OpenErrorText(), "");
  EXPECT_EQ(device.OpenHandles(), 1);
}

// Held selections touch no device until they are begun, then run in the
// order asked; a setting that waits for them begins them rather than
// waiting for ever; a component destroyed while holding opens nothing.
TEST(MidiOutSelectionThreads, HeldSelectionsWaitToBeBegun) {
  TRecordingDevice device({"Synth A", "Port B"});
  {
    TMidiOutOptions options = Threaded(kMidiMapper, 0);
    options.HoldSelections = true;
    TMidiOut out(device, options);
    out.SetDevID(1);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(out.Selecting());
    EXPECT_TRUE(device.Log().empty());

    out.BeginSelections();
    ASSERT_TRUE(WaitFor([&] { return !out.Selecting(); }));
    EXPECT_TRUE(HasOpenOf(device, kMidiMapper));
    EXPECT_EQ(out.DevID(), 1);
    EXPECT_EQ(device.OpenHandles(), 1);
  }
  {
    TRecordingDevice waited({"Synth A"});
    TMidiOutOptions options = Threaded(0, 0);
    options.HoldSelections = true;
    TMidiOut out(waited, options);
    out.SetMidiTotalVolume(100);  // returns: the selection was begun for it
    EXPECT_FALSE(out.Selecting());
    EXPECT_TRUE(HasOpenOf(waited, 0));
  }
  {
    TRecordingDevice never({"Synth A"});
    TMidiOutOptions options = Threaded(0, 0);
    options.HoldSelections = true;
    { TMidiOut out(never, options); }
    EXPECT_FALSE(HasOpenOf(never, 0));
    EXPECT_EQ(never.OpenHandles(), 0);
  }
}

// One session of the owner's, run with the selections on its own thread and
// on the output's: the device must not tell the two apart, except by the
// thread that calls it.
TEST(MidiOutSelectionThreads, TheDeviceSeesWhatASynchronousSelectionGivesIt) {
  constexpr int kDelayMs = 80;
  auto session = [](TRecordingDevice& device, bool own_thread) {
    std::vector<std::string> texts;
    TMidiOut out(device, {.DefaultMidiOutDevID = kMidiMapper,
                          .MidiOutCloseDelay = kDelayMs,
                          .SelectOnOwnThread = own_thread});
    out.SetDevID(1);  // in use
    out.SetDevID(0);
    // Waits for both selections before it reaches the device.
    out.SetMidiTotalVolume(100);
    texts.push_back(out.OpenErrorText());
    out.SetDevID(kMidiMapper);
    out.SetTotalFineTune(-3);
    texts.push_back(out.OpenErrorText());
    out.SetDevID(1);
    out.Reset();
    texts.push_back(out.OpenErrorText());
    return texts;
  };
  TRecordingDevice here({"Synth A", "Port B"});
  TRecordingDevice there({"Synth A", "Port B"});
  for (TRecordingDevice* device : {&here, &there}) device->SetOpenResult(1, kMidiAllocated);
  const std::vector<std::string> texts_here = session(here, false);
  const std::vector<std::string> texts_there = session(there, true);

  EXPECT_EQ(texts_there, texts_here);
  EXPECT_EQ(texts_there.back(),
            "下列MIDI输出设备已被占用:\rPort B"
            "\r你可以关闭其他使用该MIDI设备的程序，\r然后再次选择该MIDI设备；\r"
            "或者选择别的未被占用的MIDI输出设备。");
  const std::vector<TRecordedMessage> log_here = here.Log();
  const std::vector<TRecordedMessage> log_there = there.Log();
  EXPECT_EQ(Seen(log_there), Seen(log_here));
  EXPECT_EQ(there.OpenHandles(), 0);

  // The selections and the last close came from one thread that is not the
  // owner's; the settings it asked for after them came from the owner's.
  std::set<std::thread::id> threads;
  for (const TRecordedMessage& m : log_there) {
    const bool setting = m.Kind == TRecordedMessage::rkLong && m.Bytes == MasterVolumeMessage(100);
    if (!setting) threads.insert(m.Thread);
  }
  threads.erase(std::this_thread::get_id());  // the fine tuning and the Reset
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
  for (const TRecordedMessage& m : log_there) {
    if (m.Kind == TRecordedMessage::rkOpen || m.Kind == TRecordedMessage::rkClose ||
        (m.Kind == TRecordedMessage::rkLong && m.Bytes == kGMSystemOn)) {
      EXPECT_EQ(m.Thread, *threads.begin());
    }
  }

  // The pauses are where the device sees them: a close is followed by the
  // close delay before the next open, the General MIDI reset by its 50 ms.
  for (const std::vector<TRecordedMessage>* log : {&log_here, &log_there}) {
    bool closed = false;
    TClock::time_point closed_at{};
    int pauses = 0;
    for (std::size_t i = 0; i < log->size(); ++i) {
      const TRecordedMessage& m = (*log)[i];
      if (m.Kind == TRecordedMessage::rkClose) {
        closed = true;
        closed_at = m.Time;
      }
      if (m.Kind == TRecordedMessage::rkOpen && closed) {
        EXPECT_GE(m.Time - closed_at, std::chrono::milliseconds(kDelayMs)) << "entry " << i;
        closed = false;
        ++pauses;
      }
      if (m.Kind == TRecordedMessage::rkLong && m.Bytes == kGMSystemOn) {
        ASSERT_LT(i + 1, log->size());
        EXPECT_GE((*log)[i + 1].Time - m.Time, 50ms) << "entry " << i;
      }
    }
    // Three changes closed a device that had opened (the one in use had none).
    EXPECT_EQ(pauses, 3);
  }
}

TEST(MidiOutSelectionThreads, QuickChangesRunInTheOrderAsked) {
  TRecordingDevice device(TRecordingDevice::NumberedNames(3));
  std::mutex selected_mutex;
  std::vector<int> selected;
  std::vector<bool> selecting_after;
  auto on_selected = [&](TMidiOut* sender) {
    std::lock_guard lock(selected_mutex);
    selected.push_back(sender->DevID());
    selecting_after.push_back(sender->Selecting());
  };
  auto out = std::make_unique<TMidiOut>(device, Threaded(2, 5, on_selected));
  const std::vector<int> asked = {1, 0, kMidiMapper, 1, 2, 0};
  for (int id : asked) out->SetDevID(id);
  EXPECT_TRUE(out->Selecting());
  ASSERT_TRUE(WaitFor([&] { return !out->Selecting(); }));

  std::vector<int> opened;
  for (const TRecordedMessage& m : device.Log())
    if (m.Kind == TRecordedMessage::rkOpen) opened.push_back(m.Device);
  std::vector<int> expected = {2};
  expected.insert(expected.end(), asked.begin(), asked.end());
  EXPECT_EQ(opened, expected);
  {
    std::lock_guard lock(selected_mutex);
    EXPECT_EQ(selected, expected);
    // Selecting() tells the event of the last selection that none is left.
    ASSERT_FALSE(selecting_after.empty());
    EXPECT_FALSE(selecting_after.back());
  }
  out.reset();
  EXPECT_EQ(device.OpenHandles(), 0);
}

// The destructor drops what has not begun, cuts the running selection short
// and closes the device, without any close delay: a delay of an hour,
// waited out anywhere, would keep these tests from ending.
TEST(MidiOutSelectionThreads, DestructionDuringASelectionLeavesTheDeviceClosed) {
  TRecordingDevice device({"Synth A", "Port B"});
  auto out = std::make_unique<TMidiOut>(device, Threaded(0, kHourMs));
  ASSERT_TRUE(WaitFor([&] { return !out->Selecting(); }));
  out->NoteOn(9, 36, 100);
  const TMidiHandle first = out->hMidiOut();
  ASSERT_NE(first, 0);

  out->SetDevID(1);            // closes device 0, then waits its hour
  out->SetDevID(kMidiMapper);  // never begun
  ASSERT_TRUE(WaitFor([&] { return device.CloseCalls() == 1; }));
  const std::thread::id owner = std::this_thread::get_id();
  out.reset();

  EXPECT_EQ(device.OpenHandles(), 0);
  EXPECT_EQ(device.OpenCalls(), 1);
  EXPECT_EQ(device.InvalidHandleCalls(), 0);
  const std::vector<TRecordedMessage> log = device.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2].Kind, TRecordedMessage::rkReset);
  EXPECT_EQ(log.back().Kind, TRecordedMessage::rkClose);
  EXPECT_EQ(log.back().Handle, first);
  EXPECT_NE(log.back().Thread, owner);
}

TEST(MidiOutSelectionThreads, DestructionClosesOnTheDeviceThreadWithoutTheDelay) {
  struct TCase {
    const char* Name;
    bool WaitForTheFirstSelection;
  };
  for (const TCase& c : {TCase{"device open", true}, TCase{"first selection running", false}}) {
    SCOPED_TRACE(c.Name);
    TRecordingDevice device({"Synth A"});
    {
      TMidiOut out(device, Threaded(0, kHourMs));
      if (c.WaitForTheFirstSelection) {
        ASSERT_TRUE(WaitFor([&] { return !out.Selecting(); }));
        out.NoteOn(0, 60, 100);
      }
    }
    EXPECT_EQ(device.OpenHandles(), 0);
    EXPECT_EQ(device.InvalidHandleCalls(), 0);
    const std::vector<TRecordedMessage> log = device.Log();
    if (log.empty()) continue;  // gone before its first open: nothing to close
    EXPECT_EQ(log.back().Kind, TRecordedMessage::rkClose);
    EXPECT_NE(log.back().Thread, std::this_thread::get_id());
    EXPECT_EQ(device.ResetCalls(), 1);
  }
}

// Notes of another thread during the selections: each selection's messages
// reach the device in one piece (the notes meanwhile are dropped), and no
// note is left sounding. Readers of the output's state run throughout, so
// that the thread sanitizer sees them against the device thread.
TEST(MidiOutSelectionThreads, NotesDuringASelectionAreDroppedAndNoneIsLeftSounding) {
  TRecordingDevice device(TRecordingDevice::NumberedNames(3));
  TMidiOut out(device, Threaded(0, 2));

  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread worker([&] {
    for (int n = 0; !stop.load(); ++n) {
      out.NoteOn(9, 36 + n % 40, 100);
      for (int slot : out.ChannelNotes(9))
        if (slot >= 0) out.NoteOff(9, slot);
      out.ChangeProgramNum(0, static_cast<std::uint8_t>(n % 128));
      rounds.store(n + 1);
    }
  });
  std::thread reader([&] {
    while (!stop.load()) {
      (void)out.DevID();
      (void)out.OpenErrorText();
      (void)out.GetLastResult();
      (void)out.hMidiOut();
      (void)out.Latency();
      (void)out.Selecting();
      (void)out.NoteTable();
    }
  });
  const std::thread::id worker_id = worker.get_id();

  const int targets[] = {1, 2, kMidiMapper, 0};
  for (int i = 0; i < 12; ++i) {
    const int seen = rounds.load();
    EXPECT_TRUE(WaitFor([&] { return rounds.load() >= seen + 20; }));
    out.SetDevID(targets[i % 4]);
    if (i % 3 == 2) {
      EXPECT_TRUE(WaitFor([&] { return !out.Selecting(); }));
    }
  }
  EXPECT_TRUE(WaitFor([&] { return !out.Selecting(); }));
  const int seen = rounds.load();
  EXPECT_TRUE(WaitFor([&] { return rounds.load() >= seen + 20; }));
  stop.store(true);
  worker.join();
  reader.join();

  const std::vector<TRecordedMessage> log = device.Log();
  const std::size_t set_up = SelectionMessages(0x7F, 0x40, 0x00).size();
  std::set<int> sounding;
  int opens = 0;
  int from_worker = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const TRecordedMessage& m = log[i];
    if (m.Kind == TRecordedMessage::rkReset) sounding.clear();  // all notes off
    if (m.Kind == TRecordedMessage::rkOpen) {
      ++opens;
      // The whole set-up follows the open with nothing of the worker's in it.
      ASSERT_LE(i + set_up, log.size() - 1);
      for (std::size_t k = i; k <= i + set_up; ++k)
        EXPECT_NE(log[k].Thread, worker_id) << "entry " << k << " after the open at " << i;
    }
    if (m.Thread != worker_id || m.Kind != TRecordedMessage::rkShort) continue;
    ++from_worker;
    if ((m.Status() & 0xF0) == 0x90) sounding.insert(m.Data1());
    if ((m.Status() & 0xF0) == 0x80) sounding.erase(m.Data1());
  }
  EXPECT_EQ(opens, 13);
  EXPECT_GT(from_worker, 0);
  EXPECT_TRUE(sounding.empty());
  EXPECT_EQ(device.InvalidHandleCalls(), 0);
  EXPECT_EQ(device.OpenHandles(), 1);
}

}  // namespace
