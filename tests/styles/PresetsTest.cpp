#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "styles/Presets.h"
#include "styles/StyleBank.h"

namespace {

// The preset tracks as the style catalogue lists them: steps from step 0 as
// 'x' / '.', all later steps clear; an empty Stop column means Stop = Play.
struct PresetTrackCase {
  int Slot;
  int Track;
  const char* Enabled;
  int Note;
  int Volume;
  const char* Play;
  const char* Stop;
};

const PresetTrackCase kPresetTrackCases[] = {
    {0, 0, "yes", 35, 9, "x...x...x...x...", ""},
    {0, 1, "yes", 38, 9, "....x.......x...", "x...x...x...x..."},
    {0, 2, "yes", 44, 9, "x.x.x.x.x.x.x.x.", ""},
    {0, 3, "no", 46, 9, "..x.......x.....", "..xx......xx...."},
    {1, 0, "yes", 46, 9, "..............x.", ""},
    {1, 1, "yes", 44, 9, "x.x.x.x.x.x.x...", ""},
    {1, 2, "yes", 40, 9, "....x.......x...", "x...x...x...x..."},
    {1, 3, "yes", 35, 9, "x.....x.x.......", "x...x.x.x...x..."},
    {2, 0, "yes", 35, 9, "x.....x.x.......", ""},
    {2, 1, "yes", 38, 9, "....x.......x...", ""},
    {2, 2, "yes", 39, 9, "....x.......x...", ""},
    {2, 3, "yes", 42, 6, "xxxxxxxxxx..xxxx", ""},
    {2, 4, "yes", 46, 9, "..........x.....", ""},
    {2, 5, "yes", 54, 6, ".xxxxxxxxxxxxxxx", ""},
    {2, 6, "yes", 57, 9, "x...............", ""},
    {3, 0, "yes", 35, 9, "x...........", "x...x...x..."},
    {3, 1, "yes", 38, 5, "....x...x...", "x...x...x..."},
    {3, 2, "yes", 44, 7, "....x...x...", ""},
    {3, 3, "no", 54, 7, "....x...x...", ""},
    {4, 0, "yes", 35, 9, "x...........", "x...x...x..."},
    {4, 1, "yes", 38, 6, "....x...x...", "x...x...x..."},
    {4, 2, "yes", 44, 7, "....x...x...", ""},
    {4, 3, "no", 54, 9, "....x...x...", ""},
    {5, 0, "yes", 35, 9, "x...........", "x...x...x..."},
    {5, 1, "no", 38, 7, "....x...x...", "x...x...x..."},
    {5, 2, "yes", 44, 9, "....x...x...", ""},
    {5, 3, "no", 54, 9, "....x...x...", ""},
    {6, 0, "yes", 35, 9, "x...x...x...x...", ""},
    {6, 1, "yes", 38, 6, "..x...x...x...x.", "x.x.x.x.x.x.x.x."},
    {6, 2, "no", 38, 5, "...........x....", "x...x...x..xx..."},
    {6, 3, "no", 60, 9, "..x...x.........", ""},
    {6, 4, "no", 54, 9, "..x...x...x...x.", ""},
    {6, 5, "no", 35, 0, "................", ""},
    {7, 0, "yes", 35, 9, "x...x...x...x...", ""},
    {7, 1, "no", 54, 9, "..x...x...x...x.", "x.x.x.x.x.x.x.x."},
    {7, 2, "yes", 69, 8, "..x...x...xx..x.", "x.x.x.x.x.xxx.x."},
    {7, 3, "yes", 75, 8, "..x...x...xx..x.", ""},
    {7, 4, "no", 54, 0, "................", ""},
    {7, 5, "no", 35, 0, "................", ""},
    {8, 0, "yes", 35, 9, "x...x...", ""},
    {8, 1, "yes", 38, 9, "....x...", "x...x..."},
    {8, 2, "yes", 44, 9, "x.xxx.xx", ""},
    {9, 0, "no", 35, 9, "x.......x...x...", ""},
    {9, 1, "no", 38, 7, "....x.x.....x...", "x...x.x.....x..."},
    {9, 2, "yes", 44, 9, "x.x.x.x.x.x.x.x.", ""},
    {9, 3, "yes", 62, 9, "..xxx.x...x...x.", "x.xxx.x...xx..xx"},
    {9, 4, "yes", 64, 9, "x.......x...x...", "x...x...x...x..."},
    {9, 5, "no", 55, 9, "x.xxx.x.x.x.x.x.", ""},
    {9, 6, "no", 57, 9, "x...x...x...x...", ""},
    {9, 7, "no", 59, 9, "x...x...x...x...", ""},
    {10, 0, "yes", 35, 9, "x...x...x...x...", ""},
    {10, 1, "yes", 38, 9, "x...x...x...x.x.", ""},
    {10, 2, "yes", 44, 9, "x.x.x.x.x.x.x.x.", ""},
    {10, 3, "yes", 74, 7, "..............x.", "x.............x."},
    {10, 4, "yes", 38, 7, "..............xx", ""},
    {11, 0, "yes", 35, 9, "x...x...x...x...", ""},
    {11, 1, "no", 38, 9, "................", ""},
    {11, 2, "no", 37, 9, "....x.x.....x...", ""},
    {11, 3, "yes", 44, 9, "x.x.x.x.x.x.x.x.", ""},
    {11, 4, "yes", 39, 7, "....x.x.....x.x.", ""},
    {11, 5, "no", 54, 9, "....x.x.....x...", ""},
    {12, 0, "yes", 38, 4, "x.......", "x...x..."},
    {12, 1, "yes", 44, 9, "....x...", "x...x..."},
    {12, 2, "no", 70, 9, "x.xx.xxx", "xxxxxxxx"},
    {12, 3, "no", 75, 9, "..xxx...", "x.xxx.x."},
    {12, 4, "no", 56, 9, "x.x...xx", "x.x.x.xx"},
    {12, 5, "no", 62, 9, ".x.x.x.x", ""},
    {12, 6, "no", 64, 9, "x.x...x.", ""},
    {13, 0, "yes", 38, 4, "x...........", "x...x......."},
    {13, 1, "yes", 44, 9, "....x...x...", ""},
    {14, 0, "yes", 38, 4, "x...............", "x...x..........."},
    {14, 1, "no", 38, 0, "................", ""},
    {14, 2, "yes", 44, 9, "....x...x...x...", ""},
    {15, 0, "yes", 35, 9, "x......xx......x", "xx.....xxx.....x"},
    {15, 1, "yes", 37, 9, "....x.......x...", "x...x...x...x..."},
    {15, 2, "no", 44, 0, "................", ""},
    {15, 3, "no", 46, 9, "................", ""},
    {16, 0, "yes", 35, 9, "x.............x.", "x...x.........x."},
    {16, 1, "yes", 38, 9, "........x.......", "x...x...x...x..."},
    {16, 2, "no", 44, 0, "x.x.x.x.x.x.x.x.", ""},
    {16, 3, "no", 46, 9, "..x.......x.....", "..xx......xx...."},
    {17, 0, "yes", 36, 9, "x...................x...", "x...x...............x..."},
    {17, 1, "yes", 40, 9, "............x...........", "x...........x...x......."},
    {17, 2, "yes", 42, 9, "x...x...x...x.......x...", "x...x...x...x...x...x..."},
    {17, 3, "yes", 46, 9, "................x.......", "x...........x...x...x..."},
};

void PrintTo(const PresetTrackCase& c, std::ostream* os) {
  *os << "slot " << c.Slot << " track " << c.Track;
}

void ExpectSteps(const std::uint8_t (&steps)[kMaxPatternSteps], std::string_view pattern,
                 const char* what) {
  for (int s = 0; s < kMaxPatternSteps; ++s) {
    const bool set = s < static_cast<int>(pattern.size()) && pattern[s] == 'x';
    EXPECT_EQ(steps[s], set ? 1 : 0) << what << " step " << s;
  }
}

class PresetTrack : public ::testing::TestWithParam<PresetTrackCase> {};

TEST_P(PresetTrack, MatchesTheCatalogue) {
  const PresetTrackCase c = GetParam();
  const TDrumStyleType& percuss = PresetStyles()[c.Slot].Main.Percuss;
  const TPercussTrackType& track = percuss.Tracks[c.Track];
  EXPECT_EQ(track.Enabled, std::string(c.Enabled) == "yes" ? 1 : 0);
  EXPECT_EQ(track.Note, c.Note);
  EXPECT_EQ(track.Volume, c.Volume);
  // Each pattern covers exactly the part's length.
  EXPECT_EQ(static_cast<int>(std::strlen(c.Play)), PatternStepCount(percuss));
  ExpectSteps(track.Play, c.Play, "Play");
  ExpectSteps(track.Stop, *c.Stop != '\0' ? c.Stop : c.Play, "Stop");
}

INSTANTIATE_TEST_SUITE_P(Catalogue, PresetTrack, ::testing::ValuesIn(kPresetTrackCases));

TEST(Presets, StopDiffersFromPlayWhereListed) {
  // Slot 0 track 1: the snare stops on every beat but strikes on 2 and 4.
  const TPercussTrackType& t = PresetStyles()[0].Main.Percuss.Tracks[1];
  EXPECT_EQ(t.Stop[0], 1);
  EXPECT_EQ(t.Play[0], 0);
  EXPECT_EQ(t.Play[4], 1);
}

TEST(Presets, UnlistedTracksAreOffWithNote34AndVolume0) {
  std::set<std::pair<int, int>> listed;
  for (const PresetTrackCase& c : kPresetTrackCases) listed.insert({c.Slot, c.Track});
  int unlisted = 0;
  for (int slot = 0; slot < kPresetStyleCount; ++slot) {
    for (int t = 0; t < kDrumTrackCount; ++t) {
      if (listed.count({slot, t}) != 0) continue;
      ++unlisted;
      const TPercussTrackType& track = PresetStyles()[slot].Main.Percuss.Tracks[t];
      EXPECT_EQ(track.Enabled, 0) << slot << "/" << t;
      EXPECT_EQ(track.Note, 34) << slot << "/" << t;
      EXPECT_EQ(track.Volume, 0) << slot << "/" << t;
      ExpectSteps(track.Play, "", "Play");
      ExpectSteps(track.Stop, "", "Stop");
    }
  }
  EXPECT_EQ(unlisted, kPresetStyleCount * kDrumTrackCount - 85);
}

struct PresetStyleCase {
  const char* Name;
  int BeatsPerBar;
  int DefaultTempo;
  bool MainTwoBars;
  const char* PercussName;  // nullptr: same as Name
  int Beats;
  bool TwoBars;
};

const PresetStyleCase kPresetStyleCases[kPresetStyleCount] = {
    {"4/4 分解和弦", 4, 100, false, nullptr, 4, false},
    {"4/4 （摇滚）", 4, 120, false, nullptr, 4, false},
    {"4/4 (密集)", 4, 90, false, nullptr, 4, false},
    {"3/4 华尔兹", 3, 120, true, nullptr, 3, false},
    {"3/4 华尔兹 （分解和弦）", 3, 140, true, "3/4 华尔兹", 3, false},
    {"3/4 华尔兹(柔和)", 3, 120, true, nullptr, 3, false},
    {"2/4 波尔卡", 2, 120, false, nullptr, 2, true},
    {"4/4  （轻快）", 4, 100, false, "4/4 （轻快）", 4, false},
    {"2/4 迪斯科", 2, 120, true, nullptr, 2, false},
    {"4/4 伦巴", 4, 95, false, nullptr, 4, false},
    {"4/4 阿根廷探戈", 4, 120, false, nullptr, 4, false},
    {"4/4 吉巴特", 4, 120, false, nullptr, 4, false},
    {"2/4 节拍器", 2, 120, false, nullptr, 2, false},
    {"3/4 节拍器", 3, 120, false, nullptr, 3, false},
    {"4/4 节拍器", 4, 120, false, nullptr, 4, false},
    {"4/4 颂歌1", 4, 60, false, "4/4 分解和弦", 4, false},
    {"4/4 颂歌2", 4, 70, false, "4/4 分解和弦", 4, false},
    {"3/4 校园民谣(吉他分解和弦)", 3, 195, true, "3/4 吉他分解和弦", 3, true},
};

TEST(Presets, StyleFieldsMatchTheCatalogue) {
  for (int i = 0; i < kPresetStyleCount; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    const PresetStyleCase& c = kPresetStyleCases[i];
    const TAccompStyleType& style = PresetStyles()[i];
    EXPECT_EQ(style.Name.Utf8(), c.Name);
    EXPECT_EQ(style.BeatsPerBar, c.BeatsPerBar);
    EXPECT_EQ(style.DefaultTempo, c.DefaultTempo);
    EXPECT_EQ(style.Main.TwoBars, c.MainTwoBars ? 1 : 0);
    EXPECT_EQ(style.Main.Percuss.Name.Utf8(), c.PercussName != nullptr ? c.PercussName : c.Name);
    EXPECT_EQ(style.Main.Percuss.Beats, c.Beats);
    EXPECT_EQ(style.Main.Percuss.TwoBars, c.TwoBars ? 1 : 0);
    // Nothing else of a preset is ever played: the other parts stay empty.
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
