/*
 * Builds the preset bank and the blank style from two constant tables. kPresetStyleRows gives each
 * preset's own fields in slot order, and kPresetTrackRows fills tracks of their main percussion
 * parts by slot and track index. MakePresetStyles first gives every track of every preset a
 * disabled, silent default, then lets the track rows overwrite the tracks they name. PresetStyles
 * and BlankStyle build their result once, on the first call, and return a reference to it from
 * then on.
 */
#include "styles/Presets.h"

#include <cstring>
#include <string_view>

namespace {

// What the presets carry beyond empty parts: the style's own fields and its
// main percussion part. Names are UTF-8 here and code page 936 in the record.
struct TPresetStyleRow {
  // Used as given, and also as the percussion part's name unless PercussName is set.
  const char* Name;
  // Stored in an 8-bit unsigned field, so it must stay within 0..255; 195 is the largest value
  // here.
  int DefaultTempo;
  int BeatsPerBar;
  // Sets the main part's TwoBars, while PercussTwoBars below sets the percussion part's own; the
  // two differ in several rows.
  bool MainTwoBars;
  const char* PercussName;  // nullptr: the style's name
  // Together with PercussTwoBars this fixes the step count of the preset's track rows: beats × 4,
  // or beats × 8 over two bars.
  int PercussBeats;
  bool PercussTwoBars;
};

// Row i is preset slot i, so this order is the order of PresetStyles; the array bound makes the
// compiler reject more rows than kPresetStyleCount.
constexpr TPresetStyleRow kPresetStyleRows[kPresetStyleCount] = {
    {"4/4 分解和弦", 100, 4, false, nullptr, 4, false},
    {"4/4 （摇滚）", 120, 4, false, nullptr, 4, false},
    {"4/4 (密集)", 90, 4, false, nullptr, 4, false},
    {"3/4 华尔兹", 120, 3, true, nullptr, 3, false},
    {"3/4 华尔兹 （分解和弦）", 140, 3, true, "3/4 华尔兹", 3, false},
    {"3/4 华尔兹(柔和)", 120, 3, true, nullptr, 3, false},
    {"2/4 波尔卡", 120, 2, false, nullptr, 2, true},
    {"4/4  （轻快）", 100, 4, false, "4/4 （轻快）", 4, false},
    {"2/4 迪斯科", 120, 2, true, nullptr, 2, false},
    {"4/4 伦巴", 95, 4, false, nullptr, 4, false},
    {"4/4 阿根廷探戈", 120, 4, false, nullptr, 4, false},
    {"4/4 吉巴特", 120, 4, false, nullptr, 4, false},
    {"2/4 节拍器", 120, 2, false, nullptr, 2, false},
    {"3/4 节拍器", 120, 3, false, nullptr, 3, false},
    {"4/4 节拍器", 120, 4, false, nullptr, 4, false},
    {"4/4 颂歌1", 60, 4, false, "4/4 分解和弦", 4, false},
    {"4/4 颂歌2", 70, 4, false, "4/4 分解和弦", 4, false},
    {"3/4 校园民谣(吉他分解和弦)", 195, 3, true, "3/4 吉他分解和弦", 3, true},
};

// One track of a preset's main percussion part. Steps read from step 0: 'x'
// set, '.' clear; later steps are clear. An empty Stop means Stop = Play.
struct TPresetTrackRow {
  // Slot indexes the presets and Track their Tracks array; neither is checked, so both must stay
  // in range.
  int Slot;
  int Track;
  bool Enabled;
  int Note;
  int Volume;
  // Each string is as long as its pattern: 16 characters for slot 0 (four beats, one bar), 8 for
  // slot 8 (two beats), 24 for slot 17 (three beats over two bars).
  const char* Play;
  const char* Stop;
};

// Rows of one slot sit together with their tracks in order, but nothing depends on that: each row
// writes only its own track, and a track named twice keeps the later row.
constexpr TPresetTrackRow kPresetTrackRows[] = {
    {0, 0, true, 35, 9, "x...x...x...x...", ""},
    {0, 1, true, 38, 9, "....x.......x...", "x...x...x...x..."},
    {0, 2, true, 44, 9, "x.x.x.x.x.x.x.x.", ""},
    {0, 3, false, 46, 9, "..x.......x.....", "..xx......xx...."},
    {1, 0, true, 46, 9, "..............x.", ""},
    {1, 1, true, 44, 9, "x.x.x.x.x.x.x...", ""},
    {1, 2, true, 40, 9, "....x.......x...", "x...x...x...x..."},
    {1, 3, true, 35, 9, "x.....x.x.......", "x...x.x.x...x..."},
    {2, 0, true, 35, 9, "x.....x.x.......", ""},
    {2, 1, true, 38, 9, "....x.......x...", ""},
    {2, 2, true, 39, 9, "....x.......x...", ""},
    {2, 3, true, 42, 6, "xxxxxxxxxx..xxxx", ""},
    {2, 4, true, 46, 9, "..........x.....", ""},
    {2, 5, true, 54, 6, ".xxxxxxxxxxxxxxx", ""},
    {2, 6, true, 57, 9, "x...............", ""},
    {3, 0, true, 35, 9, "x...........", "x...x...x..."},
    {3, 1, true, 38, 5, "....x...x...", "x...x...x..."},
    {3, 2, true, 44, 7, "....x...x...", ""},
    {3, 3, false, 54, 7, "....x...x...", ""},
    {4, 0, true, 35, 9, "x...........", "x...x...x..."},
    {4, 1, true, 38, 6, "....x...x...", "x...x...x..."},
    {4, 2, true, 44, 7, "....x...x...", ""},
    {4, 3, false, 54, 9, "....x...x...", ""},
    {5, 0, true, 35, 9, "x...........", "x...x...x..."},
    {5, 1, false, 38, 7, "....x...x...", "x...x...x..."},
    {5, 2, true, 44, 9, "....x...x...", ""},
    {5, 3, false, 54, 9, "....x...x...", ""},
    {6, 0, true, 35, 9, "x...x...x...x...", ""},
    {6, 1, true, 38, 6, "..x...x...x...x.", "x.x.x.x.x.x.x.x."},
    {6, 2, false, 38, 5, "...........x....", "x...x...x..xx..."},
    {6, 3, false, 60, 9, "..x...x.........", ""},
    {6, 4, false, 54, 9, "..x...x...x...x.", ""},
    {6, 5, false, 35, 0, "................", ""},
    {7, 0, true, 35, 9, "x...x...x...x...", ""},
    {7, 1, false, 54, 9, "..x...x...x...x.", "x.x.x.x.x.x.x.x."},
    {7, 2, true, 69, 8, "..x...x...xx..x.", "x.x.x.x.x.xxx.x."},
    {7, 3, true, 75, 8, "..x...x...xx..x.", ""},
    {7, 4, false, 54, 0, "................", ""},
    {7, 5, false, 35, 0, "................", ""},
    {8, 0, true, 35, 9, "x...x...", ""},
    {8, 1, true, 38, 9, "....x...", "x...x..."},
    {8, 2, true, 44, 9, "x.xxx.xx", ""},
    {9, 0, false, 35, 9, "x.......x...x...", ""},
    {9, 1, false, 38, 7, "....x.x.....x...", "x...x.x.....x..."},
    {9, 2, true, 44, 9, "x.x.x.x.x.x.x.x.", ""},
    {9, 3, true, 62, 9, "..xxx.x...x...x.", "x.xxx.x...xx..xx"},
    {9, 4, true, 64, 9, "x.......x...x...", "x...x...x...x..."},
    {9, 5, false, 55, 9, "x.xxx.x.x.x.x.x.", ""},
    {9, 6, false, 57, 9, "x...x...x...x...", ""},
    {9, 7, false, 59, 9, "x...x...x...x...", ""},
    {10, 0, true, 35, 9, "x...x...x...x...", ""},
    {10, 1, true, 38, 9, "x...x...x...x.x.", ""},
    {10, 2, true, 44, 9, "x.x.x.x.x.x.x.x.", ""},
    {10, 3, true, 74, 7, "..............x.", "x.............x."},
    {10, 4, true, 38, 7, "..............xx", ""},
    {11, 0, true, 35, 9, "x...x...x...x...", ""},
    {11, 1, false, 38, 9, "................", ""},
    {11, 2, false, 37, 9, "....x.x.....x...", ""},
    {11, 3, true, 44, 9, "x.x.x.x.x.x.x.x.", ""},
    {11, 4, true, 39, 7, "....x.x.....x.x.", ""},
    {11, 5, false, 54, 9, "....x.x.....x...", ""},
    {12, 0, true, 38, 4, "x.......", "x...x..."},
    {12, 1, true, 44, 9, "....x...", "x...x..."},
    {12, 2, false, 70, 9, "x.xx.xxx", "xxxxxxxx"},
    {12, 3, false, 75, 9, "..xxx...", "x.xxx.x."},
    {12, 4, false, 56, 9, "x.x...xx", "x.x.x.xx"},
    {12, 5, false, 62, 9, ".x.x.x.x", ""},
    {12, 6, false, 64, 9, "x.x...x.", ""},
    {13, 0, true, 38, 4, "x...........", "x...x......."},
    {13, 1, true, 44, 9, "....x...x...", ""},
    {14, 0, true, 38, 4, "x...............", "x...x..........."},
    {14, 1, false, 38, 0, "................", ""},
    {14, 2, true, 44, 9, "....x...x...x...", ""},
    {15, 0, true, 35, 9, "x......xx......x", "xx.....xxx.....x"},
    {15, 1, true, 37, 9, "....x.......x...", "x...x...x...x..."},
    {15, 2, false, 44, 0, "................", ""},
    {15, 3, false, 46, 9, "................", ""},
    {16, 0, true, 35, 9, "x.............x.", "x...x.........x."},
    {16, 1, true, 38, 9, "........x.......", "x...x...x...x..."},
    {16, 2, false, 44, 0, "x.x.x.x.x.x.x.x.", ""},
    {16, 3, false, 46, 9, "..x.......x.....", "..xx......xx...."},
    {17, 0, true, 36, 9, "x...................x...", "x...x...............x..."},
    {17, 1, true, 40, 9, "............x...........", "x...........x...x......."},
    {17, 2, true, 42, 9, "x...x...x...x.......x...", "x...x...x...x...x...x..."},
    {17, 3, true, 46, 9, "................x.......", "x...........x...x...x..."},
};

// A track the table does not list.
constexpr int kUnlistedTrackNote = 34;

// Clears every step first, so steps past the pattern string are clear; any character other than
// 'x' is a clear step, and a string longer than kMaxPatternSteps is cut.
void SetSteps(std::uint8_t (&steps)[kMaxPatternSteps], std::string_view pattern) {
  std::memset(steps, 0, sizeof steps);
  for (std::size_t s = 0; s < pattern.size() && s < kMaxPatternSteps; ++s) {
    steps[s] = pattern[s] == 'x' ? 1 : 0;
  }
}

std::array<TAccompStyleType, kPresetStyleCount> MakePresetStyles() {
  std::array<TAccompStyleType, kPresetStyleCount> presets{};
  for (int i = 0; i < kPresetStyleCount; ++i) {
    const TPresetStyleRow& row = kPresetStyleRows[i];
    TAccompStyleType& style = presets[i];
    style.Name.AssignUtf8(row.Name);
    style.DefaultTempo = static_cast<std::uint8_t>(row.DefaultTempo);
    style.BeatsPerBar = static_cast<std::int8_t>(row.BeatsPerBar);
    style.Main.TwoBars = row.MainTwoBars ? 1 : 0;
    // The percussion part is the one with content, so it plays at full level.
    style.Main.PercussVolume = 9;
    TDrumStyleType& percuss = style.Main.Percuss;
    percuss.Name.AssignUtf8(row.PercussName != nullptr ? row.PercussName : row.Name);
    percuss.Beats = static_cast<std::int8_t>(row.PercussBeats);
    percuss.TwoBars = row.PercussTwoBars ? 1 : 0;
    // Every track, listed or not, gets these defaults: disabled, silent, note kUnlistedTrackNote.
    // The second loop then overwrites the listed tracks, so the two loops must stay in this order.
    for (TPercussTrackType& track : percuss.Tracks) {
      track.Enabled = 0;
      track.Note = kUnlistedTrackNote;
      track.Volume = 0;
    }
  }
  // For example, the row {0, 1, ...} makes track 1 of slot 0 enabled at note 38 and volume 9,
  // playing steps 4 and 12 and stopping at steps 0, 4, 8 and 12.
  for (const TPresetTrackRow& row : kPresetTrackRows) {
    TPercussTrackType& track = presets[row.Slot].Main.Percuss.Tracks[row.Track];
    track.Enabled = row.Enabled ? 1 : 0;
    track.Note = static_cast<std::int8_t>(row.Note);
    track.Volume = static_cast<std::int8_t>(row.Volume);
    SetSteps(track.Play, row.Play);
    // An empty Stop string copies Play, so Stop is set exactly where Play is.
    SetSteps(track.Stop, *row.Stop != '\0' ? row.Stop : row.Play);
  }
  return presets;
}

TAccompStyleType MakeBlankStyle() {
  TAccompStyleType style{};
  style.Name.Assign("None");
  style.DefaultTempo = 120;
  style.BeatsPerBar = 0;
  TDrumStyleType& percuss = style.Main.Percuss;
  percuss.Name.Assign("None");
  // Unlike the presets' unlisted tracks (note 34, volume 0), blank tracks get note 35 and volume 9
  // while staying disabled.
  for (TPercussTrackType& track : percuss.Tracks) {
    track.Enabled = 0;
    track.Note = 35;
    track.Volume = 9;
  }
  return style;
}

}  // namespace

const std::array<TAccompStyleType, kPresetStyleCount>& PresetStyles() {
  // Built on the first call; C++ runs this initialisation once even with concurrent callers, and
  // the reference stays valid until the program ends.
  static const std::array<TAccompStyleType, kPresetStyleCount> kPresets = MakePresetStyles();
  return kPresets;
}

const TAccompStyleType& BlankStyle() {
  // Built once, the same way as PresetStyles.
  static const TAccompStyleType kBlank = MakeBlankStyle();
  return kBlank;
}
