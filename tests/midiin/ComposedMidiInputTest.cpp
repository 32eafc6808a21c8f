// Two back ends behind one input, as a machine with both the ALSA sequencer
// and JACK has them: their sources side by side under prefixed ids, one of
// them listened to at a time, every hit and change passed on.

#include "midiin/ComposedMidiInput.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/RecordingMidiInput.h"

namespace {

struct TTwoBackEnds {
  TRecordingMidiInput* Alsa = nullptr;
  TRecordingMidiInput* Jack = nullptr;
  std::unique_ptr<TComposedMidiInput> Input;
};

TTwoBackEnds MakeTwoBackEnds() {
  TTwoBackEnds made;
  auto alsa = std::make_unique<TRecordingMidiInput>(
      std::vector<TMidiSource>{{"Keystation:Keystation MIDI 1", "Keystation MIDI 1"},
                               {"Midi Through:Midi Through Port-0", "Midi Through Port-0"}});
  auto jack = std::make_unique<TRecordingMidiInput>(
      std::vector<TMidiSource>{{"system:midi_capture_1", "system:midi_capture_1"}});
  made.Alsa = alsa.get();
  made.Jack = jack.get();
  std::vector<TMidiInputBackEnd> backEnds;
  backEnds.push_back({"alsa:", std::move(alsa)});
  backEnds.push_back({"jack:", std::move(jack)});
  made.Input = std::make_unique<TComposedMidiInput>(std::move(backEnds));
  return made;
}

}  // namespace

TEST(ComposedMidiInput, ListsBothBackEndsSourcesUnderPrefixedIds) {
  TTwoBackEnds both = MakeTwoBackEnds();
  const std::vector<TMidiSource> expected{
      {"alsa:Keystation:Keystation MIDI 1", "Keystation MIDI 1"},
      {"alsa:Midi Through:Midi Through Port-0", "Midi Through Port-0"},
      {"jack:system:midi_capture_1", "system:midi_capture_1"}};
  EXPECT_EQ(both.Input->Sources(), expected);
}

TEST(ComposedMidiInput, ConnectsTheNamedBackEndAndLeavesTheOtherWithNone) {
  struct TCase {
    const char* Chosen;
    bool Accepted;
    const char* Connected;  // as the composed input reports it afterwards
    const char* AlsaConnected;
    const char* JackConnected;
  };
  const TCase cases[] = {
      {"alsa:Keystation:Keystation MIDI 1", true, "alsa:Keystation:Keystation MIDI 1",
       "Keystation:Keystation MIDI 1", ""},
      {"jack:system:midi_capture_1", true, "jack:system:midi_capture_1", "",
       "system:midi_capture_1"},
      // A back end's id under the other's prefix is no source.
      {"jack:Keystation:Keystation MIDI 1", false, "", "", ""},
      {"Keystation:Keystation MIDI 1", false, "", "", ""},
      {"", true, "", "", ""},
  };
  for (const TCase& c : cases) {
    TTwoBackEnds both = MakeTwoBackEnds();
    ASSERT_TRUE(both.Input->Start());
    // Something listened to before, on the other back end from the one chosen.
    ASSERT_TRUE(both.Input->Connect(std::string(c.Chosen).starts_with("alsa:")
                                        ? "jack:system:midi_capture_1"
                                        : "alsa:Midi Through:Midi Through Port-0"));
    EXPECT_EQ(both.Input->Connect(c.Chosen), c.Accepted) << c.Chosen;
    EXPECT_EQ(both.Input->Connected(), c.Connected) << c.Chosen;
    EXPECT_EQ(both.Alsa->Connected(), c.AlsaConnected) << c.Chosen;
    EXPECT_EQ(both.Jack->Connected(), c.JackConnected) << c.Chosen;
  }
}

TEST(ComposedMidiInput, PassesOnEveryHitAndChangeOfEitherBackEnd) {
  TTwoBackEnds both = MakeTwoBackEnds();
  std::vector<std::pair<int, int>> hits;
  int changes = 0;
  both.Input->OnNoteOn = [&](int note, int velocity, TMidiTime) { hits.emplace_back(note, velocity); };
  both.Input->OnSourcesChanged = [&] { ++changes; };
  ASSERT_TRUE(both.Input->Start());
  EXPECT_EQ(both.Alsa->StartCalls(), 1);
  EXPECT_EQ(both.Jack->StartCalls(), 1);
  ASSERT_TRUE(both.Input->Connect("alsa:Keystation:Keystation MIDI 1"));
  ASSERT_TRUE(both.Alsa->Play(36, 100));
  ASSERT_TRUE(both.Input->Connect("jack:system:midi_capture_1"));
  ASSERT_TRUE(both.Jack->Play(38, 64));
  both.Jack->SetSources({});
  both.Alsa->SetSources({});
  EXPECT_EQ(hits, (std::vector<std::pair<int, int>>{{36, 100}, {38, 64}}));
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(both.Input->Sources(), std::vector<TMidiSource>{});
  EXPECT_EQ(both.Input->Connected(), "");
}
