// The machine's MIDI input as the program opens it, against JACK: none is
// started for us, and a private server's sources come under "jack:" ids
// that the input connects to and hears through.

#include "devices/SystemMidiInput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/JackNotePlayer.h"
#include "tests/support/PrivateJackServer.h"

namespace {

using namespace std::chrono_literals;

bool HasJackSource(TMidiInput& input) {
  for (const TMidiSource& source : input.Sources())
    if (source.Id.starts_with(kJackSourcePrefix)) return true;
  return false;
}

}  // namespace

TEST(SystemMidiInputThreads, StartsNoJackServerOfItsOwn) {
  TJackServerTurn turn;
  const std::string name = UniqueJackServerName();
  setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  std::string missing;
  std::unique_ptr<TMidiInput> input = OpenSystemMidiInput(missing);
  EXPECT_NE(missing.find("JACK: no JACK server is running"), std::string::npos) << missing;
  if (input != nullptr) {
    ASSERT_TRUE(input->Start());
    EXPECT_FALSE(HasJackSource(*input));
  }
  EXPECT_FALSE(JackServerAnswers(name));
  unsetenv("JACK_DEFAULT_SERVER");
}

// The program's input: nothing is opened until the window starts it, then
// a JACK source is heard by its prefixed id.
TEST(SystemMidiInputThreads, ListensToAJackSourceByItsPrefixedIdOnceStarted) {
  TPrivateJackServer server(48000, 256);
  ASSERT_EQ(server.Error(), "");
  TJackNotePlayer player;
  ASSERT_TRUE(player.Ok());
  const std::string id = std::string(kJackSourcePrefix) + player.PortName();
  TSystemMidiInput input;
  std::mutex mutex;
  std::vector<int> notes;
  input.OnNoteOn = [&](int note, int, TMidiTime) {
    std::lock_guard lock(mutex);
    notes.push_back(note);
  };
  EXPECT_TRUE(input.Sources().empty());
  EXPECT_FALSE(input.Connect(id));
  ASSERT_TRUE(input.Start()) << input.Missing();
  bool listed = false;
  for (const TMidiSource& source : input.Sources()) listed = listed || source.Id == id;
  ASSERT_TRUE(listed) << id;
  ASSERT_TRUE(input.Connect(id));
  EXPECT_EQ(input.Connected(), id);

  player.Play({{0, {0x99, 38, 100}, 3}, {480, {0x99, 42, 90}, 3}});
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (notes.size() >= 2 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(notes, (std::vector<int>{38, 42}));
}
