// Our JACK MIDI input against a private JACK server with the dummy driver: a
// second client plays messages at known frames into our port.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midiin/JackMidiInput.h"
#include "tests/support/JackNotePlayer.h"
#include "tests/support/PrivateJackServer.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kPeriod = 256;
constexpr auto kPeriodTime = std::chrono::microseconds(1000000LL * kPeriod / kRate);

struct TReceived {
  int Note = 0;
  int Velocity = 0;
  TMidiTime Time;
};

// What the input reported, from its thread, for the test's thread.
class TReceiver {
 public:
  void Attach(TMidiInput& input) {
    input.OnNoteOn = [this](int note, int velocity, TMidiTime time) {
      std::lock_guard lock(FMutex);
      FNotes.push_back({note, velocity, time});
      FChanged.notify_all();
    };
    input.OnSourcesChanged = [this] {
      std::lock_guard lock(FMutex);
      ++FSourceChanges;
      FChanged.notify_all();
    };
  }
  // Waits, with a deadline generous for a loaded machine, until `count` notes came.
  std::vector<TReceived> WaitForNotes(std::size_t count) {
    std::unique_lock lock(FMutex);
    FChanged.wait_for(lock, std::chrono::seconds(60), [&] { return FNotes.size() >= count; });
    return FNotes;
  }
  std::vector<TReceived> Notes() {
    std::lock_guard lock(FMutex);
    return FNotes;
  }
  int SourceChanges() {
    std::lock_guard lock(FMutex);
    return FSourceChanges;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<TReceived> FNotes;
  int FSourceChanges = 0;
};

template <typename TCondition>
bool WaitFor(TCondition condition, std::chrono::seconds deadline = std::chrono::seconds(20)) {
  const auto end = TClock::now() + deadline;
  while (!condition()) {
    if (TClock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool Lists(TMidiInput& input, const std::string& id) {
  const std::vector<TMidiSource> sources = input.Sources();
  return std::any_of(sources.begin(), sources.end(), [&](const TMidiSource& s) { return s.Id == id; });
}

TPlayedMessage Message(std::uint32_t frame, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  TPlayedMessage m;
  m.Frame = frame;
  m.Bytes[0] = status;
  m.Bytes[1] = data1;
  m.Bytes[2] = data2;
  return m;
}

// Note-ons i = 0..count-1 on the drum channel, `spacing` frames apart, with
// their own note and velocity; between them a note-off and a note-on at
// velocity 0, which are not reported.
std::vector<TPlayedMessage> NoteOns(int count, std::uint32_t spacing) {
  std::vector<TPlayedMessage> messages;
  for (int i = 0; i < count; ++i) {
    const auto frame = static_cast<std::uint32_t>(i) * spacing;
    const auto note = static_cast<std::uint8_t>(i % 128);
    messages.push_back(Message(frame, 0x99, note, static_cast<std::uint8_t>(1 + i % 127)));
    if (spacing > 2) {
      messages.push_back(Message(frame + 1, 0x89, note, 64));
      messages.push_back(Message(frame + 2, 0x99, note, 0));
    }
  }
  return messages;
}

class JackMidiInputThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FServer.Error().empty()) GTEST_SKIP() << "no private JACK server: " << FServer.Error();
    std::string error;
    FInput = TJackMidiInput::Open(error);
    ASSERT_NE(FInput, nullptr) << error;
    FReceiver.Attach(*FInput);
    ASSERT_TRUE(FInput->Start());
  }
  void TearDown() override { FInput.reset(); }

  // Plays the messages and waits until all are written into the port.
  static void PlayAll(TJackNotePlayer& player, std::vector<TPlayedMessage> messages) {
    player.Play(std::move(messages));
    ASSERT_TRUE(WaitFor([&] { return player.Done(); }, std::chrono::seconds(120)));
    ASSERT_EQ(player.Lost(), 0);
  }

  TPrivateJackServer FServer{kRate, kPeriod};
  TReceiver FReceiver;
  std::unique_ptr<TJackMidiInput> FInput;
};

TEST_F(JackMidiInputThreads, EveryNoteOnArrivesOnceInOrderWithItsVelocityAndFrameTime) {
  TJackNotePlayer player;
  ASSERT_TRUE(player.Ok());
  ASSERT_TRUE(FInput->Connect(player.PortName()));
  EXPECT_EQ(FInput->Connected(), player.PortName());
  // 97 frames apart: several in some cycles, at every offset in the cycle.
  constexpr int kNotes = 600;
  PlayAll(player, NoteOns(kNotes, 97));

  const std::vector<TReceived> notes = FReceiver.WaitForNotes(kNotes);
  ASSERT_EQ(notes.size(), static_cast<std::size_t>(kNotes));
  for (int i = 0; i < kNotes; ++i) {
    SCOPED_TRACE("note-on " + std::to_string(i));
    EXPECT_EQ(notes[i].Note, i % 128);
    EXPECT_EQ(notes[i].Velocity, 1 + i % 127);
    // Three messages a note: the note-on is message 3i.
    const auto off = notes[i].Time - player.FrameTime(3 * static_cast<std::size_t>(i));
    EXPECT_LE(std::chrono::abs(off), kPeriodTime)
        << std::chrono::duration<double, std::micro>(off).count() << " us from its frame";
  }
  EXPECT_EQ(FInput->Overflows(), 0u);
  // None came twice: one more played is the only one after them.
  player.Play(NoteOns(1, 1));
  EXPECT_EQ(FReceiver.WaitForNotes(kNotes + 1).size(), static_cast<std::size_t>(kNotes + 1));
}

TEST_F(JackMidiInputThreads, TenThousandNoteOnsFasterThanSixteenthsAt240BpmLoseNone) {
  TJackNotePlayer player;
  ASSERT_TRUE(player.Ok());
  ASSERT_TRUE(FInput->Connect(player.PortName()));
  // A sixteenth at 240 BPM is 3000 frames at 48 kHz; these come every 40.
  constexpr int kNotes = 10000;
  PlayAll(player, NoteOns(kNotes, 40));

  const std::vector<TReceived> notes = FReceiver.WaitForNotes(kNotes);
  ASSERT_EQ(notes.size(), static_cast<std::size_t>(kNotes));
  int outOfOrder = 0;
  for (int i = 0; i < kNotes; ++i)
    if (notes[i].Note != i % 128 || notes[i].Velocity != 1 + i % 127) ++outOfOrder;
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(FInput->Overflows(), 0u);
}

TEST_F(JackMidiInputThreads, ASourceThatComesLaterIsListedAnnouncedAndHeard) {
  const int changesBefore = FReceiver.SourceChanges();
  auto player = std::make_unique<TJackNotePlayer>("velmora-late-keyboard");
  ASSERT_TRUE(player->Ok());
  const std::string id = player->PortName();
  ASSERT_TRUE(WaitFor([&] { return FReceiver.SourceChanges() > changesBefore; }));
  EXPECT_TRUE(Lists(*FInput, id));
  EXPECT_FALSE(Lists(*FInput, FInput->PortName())) << "our own port is no source";

  ASSERT_TRUE(FInput->Connect(id));
  PlayAll(*player, NoteOns(3, 500));
  EXPECT_EQ(FReceiver.WaitForNotes(3).size(), 3u);

  // It goes: announced, no longer listed, nothing connected.
  const int changesWhileThere = FReceiver.SourceChanges();
  player.reset();
  ASSERT_TRUE(WaitFor([&] { return FReceiver.SourceChanges() > changesWhileThere; }));
  EXPECT_FALSE(Lists(*FInput, id));
  EXPECT_EQ(FInput->Connected(), "");
}

TEST_F(JackMidiInputThreads, ConnectingToNoneDisconnectsAndNothingComesMeanwhile) {
  TJackNotePlayer player;
  ASSERT_TRUE(player.Ok());
  ASSERT_TRUE(FInput->Connect(player.PortName()));
  PlayAll(player, {Message(0, 0x99, 36, 100)});
  ASSERT_EQ(FReceiver.WaitForNotes(1).size(), 1u);

  ASSERT_TRUE(FInput->Connect(""));
  EXPECT_EQ(FInput->Connected(), "");
  EXPECT_EQ(player.Connections(), 0);
  PlayAll(player, {Message(0, 0x99, 38, 101), Message(300, 0x99, 40, 102)});

  // Connected again, one more: it follows the first at once.
  ASSERT_TRUE(FInput->Connect(player.PortName()));
  PlayAll(player, {Message(0, 0x99, 42, 103)});
  const std::vector<TReceived> notes = FReceiver.WaitForNotes(2);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].Note, 36);
  EXPECT_EQ(notes[1].Note, 42);
  EXPECT_EQ(notes[1].Velocity, 103);
}

TEST_F(JackMidiInputThreads, RefusesWhatIsNoMidiSource) {
  TJackNotePlayer player;
  ASSERT_TRUE(player.Ok());
  ASSERT_TRUE(FInput->Connect(player.PortName()));
  const std::string refused[] = {"velmora-nobody:out", FInput->PortName()};
  for (const std::string& id : refused) {
    EXPECT_FALSE(FInput->Connect(id)) << id;
    EXPECT_EQ(FInput->Connected(), "") << id;
  }
}

}  // namespace
