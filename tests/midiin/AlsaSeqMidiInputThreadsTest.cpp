// Our ALSA sequencer input against a second sequencer client of the test's
// that sends note-ons. Needs /dev/snd/seq; skipped where there is none.

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midiin/AlsaSeqMidiInput.h"

namespace {

using TClock = std::chrono::steady_clock;

// A sequencer client with one port that others subscribe to for its events.
class TSeqKeyboard {
 public:
  // If the client cannot be opened, FSeq is set back to null, so Ok() is false and the destructor
  // skips the close.
  TSeqKeyboard() {
    if (snd_seq_open(&FSeq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
      FSeq = nullptr;
      return;
    }
    snd_seq_set_client_name(FSeq, "velmora-test-keyboard");
    // Read and subscribe-read are the capabilities a port needs to be listed as a source. A
    // negative FPort means the port was not made, and Ok() then fails.
    FPort = snd_seq_create_simple_port(FSeq, "keys", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  }
  // Closing the client takes its port away, which is how the test makes the source go.
  ~TSeqKeyboard() {
    if (FSeq != nullptr) snd_seq_close(FSeq);
  }
  TSeqKeyboard(const TSeqKeyboard&) = delete;
  TSeqKeyboard& operator=(const TSeqKeyboard&) = delete;

  bool Ok() const { return FSeq != nullptr && FPort >= 0; }
  // The id is the client name set in the constructor, a colon, then the port name "keys".
  std::string Id() const { return "velmora-test-keyboard:keys"; }

  void NoteOn(int channel, int note, int velocity) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_source(&event, FPort);
    // The event goes to every subscriber, directly and not through a queue, so event_output_direct
    // sends it at once.
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    snd_seq_ev_set_noteon(&event, channel, note, velocity);
    snd_seq_event_output_direct(FSeq, &event);
  }

 private:
  snd_seq_t* FSeq = nullptr;
  int FPort = -1;
};

TEST(AlsaSeqMidiInputThreads, HearsASourceThatComesAndListsItUntilItGoes) {
  std::string error;
  std::unique_ptr<TAlsaSeqMidiInput> input = TAlsaSeqMidiInput::Open(error);
  if (input == nullptr) GTEST_SKIP() << "the ALSA sequencer cannot be opened here (" << error << ")";

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int, int>> notes;
  int sourceChanges = 0;
  // Both callbacks may run on the input's own thread, so they change shared state under the mutex
  // and wake waitFor.
  input->OnNoteOn = [&](int note, int velocity, TMidiTime) {
    std::lock_guard lock(mutex);
    notes.emplace_back(note, velocity);
    changed.notify_all();
  };
  input->OnSourcesChanged = [&] {
    std::lock_guard lock(mutex);
    ++sourceChanges;
    changed.notify_all();
  };
  ASSERT_TRUE(input->Start());
  const auto listed = [&](const std::string& id) {
    const std::vector<TMidiSource> sources = input->Sources();
    return std::any_of(sources.begin(), sources.end(), [&](const TMidiSource& s) { return s.Id == id; });
  };
  // The condition is checked with the mutex held; waitFor returns false if 20 seconds pass first.
  const auto waitFor = [&](auto condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), condition);
  };

  auto keyboard = std::make_unique<TSeqKeyboard>();
  ASSERT_TRUE(keyboard->Ok());
  // The new port must be announced before it is looked for in the list.
  EXPECT_TRUE(waitFor([&] { return sourceChanges > 0; }));
  ASSERT_TRUE(listed(keyboard->Id()));
  ASSERT_TRUE(input->Connect(keyboard->Id()));
  EXPECT_EQ(input->Connected(), keyboard->Id());

  keyboard->NoteOn(9, 36, 100);
  // Velocity 0 is not reported, so only two notes (36 and 42) are waited for.
  keyboard->NoteOn(9, 38, 0);  // a note-off
  keyboard->NoteOn(9, 42, 7);
  ASSERT_TRUE(waitFor([&] { return notes.size() >= 2; }));

  ASSERT_TRUE(input->Connect(""));
  EXPECT_EQ(input->Connected(), "");
  // The exact list checked below shows that this note, sent while nothing was connected, never
  // arrived.
  keyboard->NoteOn(9, 44, 9);  // not heard
  ASSERT_TRUE(input->Connect(keyboard->Id()));
  keyboard->NoteOn(9, 46, 11);
  ASSERT_TRUE(waitFor([&] { return notes.size() >= 3; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(notes, (std::vector<std::pair<int, int>>{{36, 100}, {42, 7}, {46, 11}}));
  }

  // The count is taken under the lock, so the wait after the reset needs a change that comes
  // later.
  int changesWhileThere = 0;
  {
    std::lock_guard lock(mutex);
    changesWhileThere = sourceChanges;
  }
  keyboard.reset();
  EXPECT_TRUE(waitFor([&] { return sourceChanges > changesWhileThere; }));
  EXPECT_FALSE(listed("velmora-test-keyboard:keys"));
  // When the source goes, its connection is dropped as well.
  EXPECT_EQ(input->Connected(), "");
}

}  // namespace
