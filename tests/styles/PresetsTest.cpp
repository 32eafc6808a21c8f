#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "styles/Gbk.h"
#include "styles/Presets.h"
#include "styles/StyleBank.h"

namespace {

std::string Steps(const std::uint8_t (&steps)[kMaxPatternSteps]) {
  std::string text;
  for (std::uint8_t step : steps) text += step != 0 ? 'x' : '.';
  return text;
}

void ExpectSteps(const std::uint8_t (&steps)[kMaxPatternSteps], std::string_view pattern,
                 const char* what) {
  for (int s = 0; s < kMaxPatternSteps; ++s) {
    const bool set = s < static_cast<int>(pattern.size()) && pattern[s] == 'x';
    EXPECT_EQ(steps[s], set ? 1 : 0) << what << " step " << s;
  }
}

// Whether a preset leaves this track unused: such tracks are all alike (off,
// note 34, volume 0, no steps).
bool Unused(const TPercussTrackType& track) {
  return track.Enabled == 0 && track.Note == 34 && track.Volume == 0 &&
         Steps(track.Play).find('x') == std::string::npos &&
         Steps(track.Stop).find('x') == std::string::npos;
}

// Every preset is in the time its name begins with, and its drum part fills
// one or two bars of that time in sixteenths.
TEST(Presets, TimeSignatureNameAndPartLengthAgree) {
  for (int i = 0; i < kPresetStyleCount; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    const TAccompStyleType& style = PresetStyles()[i];
    const TDrumStyleType& percuss = style.Main.Percuss;
    EXPECT_GE(style.BeatsPerBar, 2);
    EXPECT_LE(style.BeatsPerBar, 4);
    EXPECT_TRUE(style.Name.Utf8().starts_with(std::to_string(style.BeatsPerBar) + "/4 "))
        << style.Name.Utf8();
    EXPECT_EQ(percuss.Beats, style.BeatsPerBar);
    EXPECT_EQ(PatternStepCount(percuss), style.BeatsPerBar * 4 * (percuss.TwoBars ? 2 : 1));
    EXPECT_GE(style.DefaultTempo, 40);
    EXPECT_LE(style.DefaultTempo, 240);
  }
}

// The used tracks come first; each holds a General MIDI drum at a volume of
// 0..9 and strikes nothing past the end of its part.
TEST(Presets, TracksHoldDrumsWithinThePart) {
  for (int i = 0; i < kPresetStyleCount; ++i) {
    int used = 0;
    const TDrumStyleType& percuss = PresetStyles()[i].Main.Percuss;
    const int length = PatternStepCount(percuss);
    bool playsSomething = false;
    bool pastUsed = false;
    for (int t = 0; t < kDrumTrackCount; ++t) {
      SCOPED_TRACE("slot " + std::to_string(i) + " track " + std::to_string(t));
      const TPercussTrackType& track = percuss.Tracks[t];
      if (Unused(track)) {
        pastUsed = true;
        continue;
      }
      EXPECT_FALSE(pastUsed) << "a used track after an unused one";
      ++used;
      EXPECT_LE(track.Enabled, 1);
      EXPECT_GE(track.Note, 35);
      EXPECT_LE(track.Note, 81);
      EXPECT_GE(track.Volume, 0);
      EXPECT_LE(track.Volume, 9);
      for (const std::string& steps : {Steps(track.Play), Steps(track.Stop)}) {
        EXPECT_EQ(steps.find('x', length), std::string::npos) << steps;
      }
      if (track.Enabled && track.Volume > 0 && Steps(track.Play).find('x') != std::string::npos)
        playsSomething = true;
    }
    EXPECT_TRUE(playsSomething) << "slot " << i << " is silent";
    EXPECT_GE(used, 2) << "slot " << i;
  }
}

// A few grooves a drummer would recognise.
TEST(Presets, WellKnownGrooves) {
  struct Case {
    int Slot, Track, Note;
    const char* Play;
  };
  for (const Case& c : {
           Case{0, 0, 35, "x...x...x...x..."},  // bass drum on every beat
           Case{0, 1, 38, "....x.......x..."},  // snare on two and four
           Case{0, 2, 44, "x.x.x.x.x.x.x.x."},  // hi-hat pedal on the eighths
           Case{3, 0, 35, "x..........."},      // waltz: bass drum on one...
           Case{3, 1, 38, "....x...x..."},      // ...snare on two and three
       }) {
    const TPercussTrackType& track = PresetStyles()[c.Slot].Main.Percuss.Tracks[c.Track];
    const int length = PatternStepCount(PresetStyles()[c.Slot].Main.Percuss);
    EXPECT_EQ(track.Enabled, 1) << c.Slot << "/" << c.Track;
    EXPECT_EQ(track.Note, c.Note) << c.Slot << "/" << c.Track;
    EXPECT_EQ(Steps(track.Play).substr(0, length), c.Play) << c.Slot << "/" << c.Track;
  }
  // The snare also stops on every beat, not only where it strikes.
  const TPercussTrackType& snare = PresetStyles()[0].Main.Percuss.Tracks[1];
  EXPECT_EQ(Steps(snare.Stop).substr(0, 16), "x...x...x...x...");
}

// The metronomes click every beat once, the first with a drum of its own,
// and nothing off the beat.
TEST(Presets, MetronomesClickEachBeatOnce) {
  int metronomes = 0;
  for (int i = 0; i < kPresetStyleCount; ++i) {
    const TAccompStyleType& style = PresetStyles()[i];
    if (style.Name.Utf8().find("节拍器") == std::string::npos) continue;
    SCOPED_TRACE(style.Name.Utf8());
    ++metronomes;
    const TDrumStyleType& percuss = style.Main.Percuss;
    const int length = PatternStepCount(percuss);
    std::string downbeat(length, '.'), otherBeats(length, '.');
    downbeat[0] = 'x';
    for (int beat = 1; beat < style.BeatsPerBar; ++beat) otherBeats[beat * 4] = 'x';
    std::set<int> downbeatNotes, otherNotes;
    for (const TPercussTrackType& track : percuss.Tracks) {
      const std::string play = Steps(track.Play).substr(0, length);
      if (track.Enabled == 0 || track.Volume <= 0 || play.find('x') == std::string::npos) continue;
      if (play == downbeat) {
        downbeatNotes.insert(track.Note);
      } else {
        EXPECT_EQ(play, otherBeats) << "note " << int{track.Note};
        otherNotes.insert(track.Note);
      }
    }
    ASSERT_EQ(downbeatNotes.size(), 1u);
    ASSERT_EQ(otherNotes.size(), 1u);
    EXPECT_NE(*downbeatNotes.begin(), *otherNotes.begin());
  }
  EXPECT_EQ(metronomes, 3) << "in 2/4, 3/4 and 4/4";
}

// Names tell the presets apart and survive the trip through code page 936.
TEST(Presets, NamesAreDistinctAndRoundTrip) {
  std::set<std::string> names;
  for (int i = 0; i < kPresetStyleCount; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    const TAccompStyleType& style = PresetStyles()[i];
    EXPECT_TRUE(names.insert(style.Name.Utf8()).second) << style.Name.Utf8();
    for (const std::string_view gbk : {style.Name.Str(), style.Main.Percuss.Name.Str()}) {
      EXPECT_FALSE(gbk.empty());
      TAccompStyleType copy{};
      copy.Name.AssignUtf8(GbkToUtf8(gbk));
      EXPECT_EQ(copy.Name.Str(), gbk);
    }
  }
  EXPECT_EQ(PresetStyles()[0].Name.Utf8(), "4/4 分解和弦");
  EXPECT_EQ(PresetStyles()[0].DefaultTempo, 100);
  EXPECT_EQ(PresetStyles()[3].Name.Utf8(), "3/4 华尔兹");
}

// Nothing but the main drum part of a preset is ever played: the other
// parts stay empty, and the drums play at full level.
TEST(Presets, OnlyTheMainDrumPartHasContent) {
  for (int i = 0; i < kPresetStyleCount; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    const TAccompStyleType& style = PresetStyles()[i];
    EXPECT_EQ(style.Main.PercussVolume, 9);
    for (const TAccompSectionType* section : {&style.Main, &style.FillIn1, &style.FillIn2}) {
      EXPECT_EQ(section->Chord.Beats, 0);
      EXPECT_EQ(section->Arpeggio.Beats, 0);
      EXPECT_EQ(section->Bass.Beats, 0);
      EXPECT_EQ(section->ChordVolume, 0);
      EXPECT_EQ(section->ArpeggioVolume, 0);
      EXPECT_EQ(section->BassVolume, 0);
    }
    EXPECT_EQ(style.FillIn1.Percuss.Beats, 0);
    EXPECT_EQ(style.FillIn2.Percuss.Beats, 0);
  }
}

TEST(Presets, NamesAreStoredInCodePage936) {
  // Bytes from an independent encoder; slot 7 keeps its two spaces, its
  // percussion part has one.
  EXPECT_EQ(PresetStyles()[3].Name.Str(), "3/4 \xbb\xaa\xb6\xfb\xd7\xc8");
  EXPECT_EQ(PresetStyles()[1].Name.Str(), "4/4 \xa3\xa8\xd2\xa1\xb9\xf6\xa3\xa9");
  EXPECT_EQ(PresetStyles()[7].Name.Str(), "4/4  \xa3\xa8\xc7\xe1\xbf\xec\xa3\xa9");
  EXPECT_EQ(PresetStyles()[7].Main.Percuss.Name.Str(), "4/4 \xa3\xa8\xc7\xe1\xbf\xec\xa3\xa9");
  // Bytes after the text are zero.
  const auto& name = PresetStyles()[3].Name;
  for (std::size_t i = name.Length; i < sizeof name.Chars; ++i) EXPECT_EQ(name.Chars[i], 0);
}

TEST(Presets, BlankStyleIsNamedNoneAndPlaysNothing) {
  const TAccompStyleType& blank = BlankStyle();
  EXPECT_EQ(blank.Name.Str(), "None");
  EXPECT_EQ(blank.DefaultTempo, 120);
  EXPECT_EQ(blank.BeatsPerBar, 0);
  EXPECT_EQ(blank.Main.TwoBars, 0);
  EXPECT_EQ(blank.Main.Percuss.Name.Str(), "None");
  EXPECT_EQ(blank.Main.Percuss.Beats, 0);
  EXPECT_EQ(blank.Main.Percuss.TwoBars, 0);
  EXPECT_EQ(PatternStepCount(blank.Main.Percuss), 0);
  for (const TPercussTrackType& track : blank.Main.Percuss.Tracks) {
    EXPECT_EQ(track.Enabled, 0);
    EXPECT_EQ(track.Note, 35);
    EXPECT_EQ(track.Volume, 9);
    ExpectSteps(track.Play, "", "Play");
    ExpectSteps(track.Stop, "", "Stop");
  }
}

TEST(Presets, PresetBankHoldsThePresetsThenBlankStyles) {
  TPresetBankType bank;
  std::memset(bank.data(), 0x77, sizeof bank);
  FillPresetBank(bank);
  for (int i = 0; i < kLibraryStyleCount; ++i) {
    const TAccompStyleType& expected = i < kPresetStyleCount ? PresetStyles()[i] : BlankStyle();
    EXPECT_EQ(std::memcmp(&bank[i], &expected, sizeof expected), 0) << i;
  }
}

}  // namespace
