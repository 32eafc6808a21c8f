/*
 * Checks the pure chord helpers: StepCodeToNote, which turns a scale-step code into a MIDI note
 * from a root; VoiceChord, which fills six slots from a chord style and a root; GetChordName; and
 * the contents of ChordStyleTable. Parameterised suites hold the tables of cases, and separate
 * suites push roots and codes to both ends of the 32-bit range to show that results are
 * range-checked without overflowing. Style names are also converted to code page 936 through
 * iconv, so that their byte lengths are checked as well as their text.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/Chord.h"

namespace {

// Used to drive roots and codes to the ends of the range, where an unchecked sum or product would
// overflow.
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// Length of a UTF-8 text in code page 936, or -1 when it cannot be converted.
long GbkLength(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  // The input is copied because iconv takes non-const char pointers and moves them as it converts.
  std::string in = utf8;
  // GBK needs one or two bytes for each character, and UTF-8 needs at least one, so twice the
  // input length always leaves room; the extra 8 covers an empty input.
  std::string out(in.size() * 2 + 8, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  size_t inLeft = in.size();
  size_t outLeft = out.size();
  const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  // iconv returns (size_t)-1 on an invalid or unconvertible sequence; a nonzero inLeft also
  // rejects a partial conversion.
  if (rc == static_cast<size_t>(-1) || inLeft != 0) return -1;
  // The bytes written are the buffer size minus the space left, e.g. 8 for four two-byte
  // characters.
  return static_cast<long>(out.size() - outLeft);
}

// One expected StepCodeToNote result; note -1 means no note.
struct StepCase {
  std::int32_t root;
  std::int32_t code;
  std::int32_t note;
};

class StepCodeToNoteTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepCodeToNoteTest, GivesNote) {
  const StepCase c = GetParam();
  EXPECT_EQ(StepCodeToNote(c.root, c.code), c.note) << "root " << c.root << " code " << c.code;
}

// Codes count scale steps from the root, seven to the octave. From root 48, code 4 goes up
// 0,2,4,5,7 semitones to 55, and code -3 goes down 1,3,5 to 43. Black-key roots such as 49 use the
// major scale.
INSTANTIATE_TEST_SUITE_P(
    Examples, StepCodeToNoteTest,
    ::testing::Values(
        // Root 48 (C): root, third, fifth, octave, fifth below, octave below, ...
        StepCase{48, 0, 48}, StepCase{48, 2, 52}, StepCase{48, 4, 55}, StepCase{48, 7, 60},
        StepCase{48, -3, 43}, StepCase{48, -7, 36}, StepCase{48, -10, 31},
        StepCase{50, 2, 53},   // Dorian third on D
        StepCase{52, -1, 50},  // Phrygian, one step down from E
        StepCase{53, 3, 59},   // Lydian fourth on F
        StepCase{49, 2, 53},   // black key: major third on C sharp
        StepCase{49, 4, 56},   // black key: major fifth on C sharp
        StepCase{0, 0, 0}, StepCase{48, -14, 24}, StepCase{127, 0, 127}));

// Any result outside 0..127 gives -1, and code -127 gives -1 whatever the root. For example, root
// 120 with code 7 would be 132.
INSTANTIATE_TEST_SUITE_P(NoNote, StepCodeToNoteTest,
                         ::testing::Values(StepCase{48, -127, -1}, StepCase{0, -127, -1},
                                           StepCase{120, 7, -1},  // would be 132
                                           StepCase{0, -1, -1},   // would be -1 below note 0
                                           StepCase{10, -14, -1}));

// Codes below -14 have no scale step; a negative root is defined (the major
// scale) and only its result is range-checked. Extreme values must not
// overflow.
INSTANTIATE_TEST_SUITE_P(
    OutsideTheStyles, StepCodeToNoteTest,
    ::testing::Values(StepCase{48, -15, -1}, StepCase{59, -15, -1}, StepCase{60, -20, -1},
                      StepCase{48, -21, -1}, StepCase{48, -128, -1}, StepCase{127, -126, -1},
                      StepCase{60, kInt32Min, -1}, StepCase{-1, 14, 23}, StepCase{-13, 14, 11},
                      StepCase{-60, 0, -1}, StepCase{48, kInt32Max, -1}, StepCase{kInt32Max, 0, -1},
                      StepCase{kInt32Min, 98, -1}, StepCase{kInt32Max, -14, -1}));

// Expected scale, one octave up from the root, for every pitch class.
struct ModeCase {
  // The root's pitch class 0..11, so the test can rebuild roots in several octaves.
  std::int32_t pitchClass;
  std::vector<std::int32_t> offsets;  // codes 0..7
};

class StepCodeModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(StepCodeModeTest, FollowsModeOfRoot) {
  const ModeCase c = GetParam();
  // Three octaves show that the mode depends only on root mod 12. The lowest one, 24, still keeps
  // code-14 results at or above 0.
  for (std::int32_t octave : {24, 48, 60}) {
    const std::int32_t root = octave + c.pitchClass;
    for (std::int32_t code = 0; code < 8; ++code) {
      EXPECT_EQ(StepCodeToNote(root, code), root + c.offsets[code])
          << "root " << root << " code " << code;
      // Seven steps to the octave, both ways.
      EXPECT_EQ(StepCodeToNote(root, code - 7), root + c.offsets[code] - 12)
          << "root " << root << " code " << code - 7;
      // Fourteen steps down is two octaves, or 24 semitones.
      EXPECT_EQ(StepCodeToNote(root, code - 14), root + c.offsets[code] - 24)
          << "root " << root << " code " << code - 14;
    }
  }
}

// Offsets for codes 0..7; the last is the octave, 12.
const std::vector<std::int32_t> kMajor = {0, 2, 4, 5, 7, 9, 11, 12};

// A white-key root takes the mode that C major gives when played from that key (D Dorian, E
// Phrygian, and so on). Every black-key root takes the major scale.
INSTANTIATE_TEST_SUITE_P(
    AllPitchClasses, StepCodeModeTest,
    ::testing::Values(ModeCase{0, kMajor}, ModeCase{1, kMajor},
                      ModeCase{2, {0, 2, 3, 5, 7, 9, 10, 12}},                       // Dorian
                      ModeCase{3, kMajor}, ModeCase{4, {0, 1, 3, 5, 7, 8, 10, 12}},  // Phrygian
                      ModeCase{5, {0, 2, 4, 6, 7, 9, 11, 12}},                       // Lydian
                      ModeCase{6, kMajor}, ModeCase{7, {0, 2, 4, 5, 7, 9, 10, 12}},  // Mixolydian
                      ModeCase{8, kMajor}, ModeCase{9, {0, 2, 3, 5, 7, 8, 10, 12}},  // Aeolian
                      ModeCase{10, kMajor}, ModeCase{11, {0, 1, 3, 5, 6, 8, 10, 12}}));  // Locrian

// Over codes -14..20 each white-key root gives notes on white keys only, and the notes strictly
// rise, so no two codes give the same note. previous starts at -1 so that the first note always
// passes.
TEST(StepCodeToNote, WhiteKeyRootsStayOnWhiteKeys) {
  const std::set<std::int32_t> white = {0, 2, 4, 5, 7, 9, 11};
  for (std::int32_t root : {48, 50, 52, 53, 55, 57, 59}) {
    std::int32_t previous = -1;
    for (std::int32_t code = -14; code <= 20; ++code) {
      const std::int32_t note = StepCodeToNote(root, code);
      ASSERT_GE(note, 0) << "root " << root << " code " << code;
      EXPECT_TRUE(white.count(note % 12)) << "root " << root << " code " << code;
      EXPECT_GT(note, previous) << "root " << root << " code " << code;
      previous = note;
    }
  }
}

struct VoicingCase {
  std::int32_t root;
  std::vector<std::int32_t> notes;  // the voices; the remaining slots are -1
  const char* name;
};

// Six slots: the given values first, then `empty`.
TChordNotesType Padded(const std::vector<std::int32_t>& voices, std::int32_t empty = -1) {
  TChordNotesType slots;
  slots.fill(empty);
  for (size_t i = 0; i < voices.size(); ++i) slots[i] = voices[i];
  return slots;
}

class SingleKeyChordTest : public ::testing::TestWithParam<VoicingCase> {};

// Uses the default style. Shifting the root by an octave must shift every voice by 12 and keep the
// name.
TEST_P(SingleKeyChordTest, VoicesAndNamesTheChordOfTheKey) {
  const VoicingCase c = GetParam();
  const TChordStyleNoVolumeType& style = ChordStyleTable[kDefaultChordStyleIndex];
  EXPECT_EQ(VoiceChord(style, c.root), Padded(c.notes));
  // The same chord an octave up and down.
  for (std::int32_t shift : {-12, 12}) {
    std::vector<std::int32_t> shifted = c.notes;
    for (std::int32_t& n : shifted) n += shift;
    EXPECT_EQ(VoiceChord(style, c.root + shift), Padded(shifted)) << "shift " << shift;
  }
  EXPECT_EQ(GetChordName(c.root), c.name);
  EXPECT_EQ(GetChordName(c.root + 12), c.name);
}

// A white key gives the triad of the C major scale on that key. A black key gives the seventh
// chord on the white key below: 49 gives 48,52,55,59, named CM7.
INSTANTIATE_TEST_SUITE_P(
    AllPitchClasses, SingleKeyChordTest,
    ::testing::Values(VoicingCase{48, {48, 52, 55}, "C"}, VoicingCase{49, {48, 52, 55, 59}, "CM7"},
                      VoicingCase{50, {50, 53, 57}, "Dm"}, VoicingCase{51, {50, 53, 57, 60}, "Dm7"},
                      VoicingCase{52, {52, 55, 59}, "Em"}, VoicingCase{53, {53, 57, 60}, "F"},
                      VoicingCase{54, {53, 57, 60, 64}, "FM7"}, VoicingCase{55, {55, 59, 62}, "G"},
                      VoicingCase{56, {55, 59, 62, 65}, "G7"}, VoicingCase{57, {57, 60, 64}, "Am"},
                      VoicingCase{58, {57, 60, 64, 67}, "Am7"},
                      VoicingCase{59, {59, 62, 65}, "Bdim"}));

// Voices are not clipped to 127 (127 gives 131 and 134). Root 1 builds CM7 on 0.
TEST(VoiceChord, NotesAreNotLimitedToMidiRange) {
  EXPECT_EQ(VoiceChord(ChordStyleTable[0], 127), Padded({127, 131, 134}));
  // Style 15 on C sharp 0 reaches below the root.
  EXPECT_EQ(VoiceChord(ChordStyleTable[kDefaultChordStyleIndex], 1), Padded({0, 4, 7, 11}));
}

// Every style gives six empty slots for any negative root, multiples of 12 included.
TEST(VoiceChord, NegativeRootGivesNoVoices) {
  for (std::int32_t root : {-1, -12, -13, kInt32Min}) {
    for (const TChordStyleNoVolumeType& style : ChordStyleTable) {
      EXPECT_EQ(VoiceChord(style, root), Padded({})) << "root " << root;
    }
  }
}

TEST(VoiceChord, HugeRootDoesNotOverflow) {
  // Offsets 0, 4, 7: only the voice that stays within 32 bits is kept.
  EXPECT_EQ(VoiceChord(ChordStyleTable[0], kInt32Max), Padded({kInt32Max, -1, -1}));
}

// The chord comes from the copy, not from the table. Row 0 keeps a kNoChordVoice gap at slot 3:
// the gap comes out as -1 in place, and slot 4 still holds 79. Root 62 reads the untouched row 2,
// which gives M7 on D.
TEST(VoiceChord, UsesTheStyleItIsGiven) {
  TChordStyleNoVolumeType style = ChordStyleTable[8];  // M7
  style.Intervals[0] = {0, 12, 24, kNoChordVoice, 19, kNoChordVoice};
  EXPECT_EQ(VoiceChord(style, 60), (TChordNotesType{60, 72, 84, -1, 79, -1}));
  EXPECT_EQ(VoiceChord(style, 62), Padded({62, 66, 69, 73}));
}

// gbkBytes is the name's expected length once converted to code page 936.
struct StyleCase {
  size_t index;
  std::string name;
  long gbkBytes;
  std::vector<std::int32_t> offsets;  // every root; empty for style 15
};

// gtest prints parameters through this in failure messages, so the style shows as its index
// instead of raw bytes.
void PrintTo(const StyleCase& c, std::ostream* os) { *os << "style " << c.index; }

class ChordStyleTableTest : public ::testing::TestWithParam<StyleCase> {};

TEST_P(ChordStyleTableTest, NameAndIntervals) {
  const StyleCase c = GetParam();
  const TChordStyleNoVolumeType& style = ChordStyleTable[c.index];
  EXPECT_EQ(style.NameText(), c.name);
  EXPECT_EQ(GbkLength(std::string(style.NameText())), c.gbkBytes);
  for (size_t pc = 0; pc < 12; ++pc) {
    const TChordIntervalsRow& row = style.Intervals[pc];
    // Style 15 has no single row shared by all roots, so only the slot order is checked for it.
    if (!c.offsets.empty()) {
      EXPECT_EQ(row, Padded(c.offsets, kNoChordVoice)) << "row " << pc;
    }
    // Voices first, then the empty slots.
    bool empty = false;
    for (std::int32_t v : row) {
      if (v == kNoChordVoice) empty = true;
      EXPECT_FALSE(empty && v != kNoChordVoice) << "row " << pc;
    }
    EXPECT_NE(row[0], kNoChordVoice) << "row " << pc;
  }
}

INSTANTIATE_TEST_SUITE_P(All, ChordStyleTableTest,
                         ::testing::Values(StyleCase{0, "大三和弦", 8, {0, 4, 7}},
                                           StyleCase{1, "小三和弦      (m)", 17, {0, 3, 7}},
                                           StyleCase{2, "减三和弦      (m-5或dim)", 24, {0, 3, 6}},
                                           StyleCase{3, "增三和弦      (+5或aug)", 23, {0, 4, 8}},
                                           StyleCase{4, "六和弦        (6)", 17, {0, 4, 7, 9}},
                                           StyleCase{5, "小六和弦      (m6)", 18, {0, 3, 7, 9}},
                                           StyleCase{6, "七和弦        (7)", 17, {0, 4, 7, 10}},
                                           StyleCase{7, "小七和弦      (m7)", 18, {0, 3, 7, 10}},
                                           StyleCase{8, "大七和弦      (M7)", 18, {0, 4, 7, 11}},
                                           StyleCase{9, "小大七和弦    (mM7)", 19, {0, 3, 7, 11}},
                                           StyleCase{10, "减七和弦      (dim7)", 20, {0, 3, 6, 9}},
                                           StyleCase{11, "降五小七和弦  (m7-5)", 20, {0, 3, 6, 10}},
                                           StyleCase{12, "降五七和弦    (7-5)", 19, {0, 4, 6, 10}},
                                           StyleCase{
                                               13, "升三七和弦    (7Sus4)", 21, {0, 5, 7, 10}},
                                           StyleCase{14, "升三大三和弦  (Sus4)", 20, {0, 5, 7}},
                                           StyleCase{15, "Velmora方式和弦", 15, {}}));

struct NameCase {
  std::int32_t root;
  const char* name;
};

class GetChordNameTest : public ::testing::TestWithParam<NameCase> {};

// The name depends only on root mod 12, and any negative root gives an empty name.
TEST_P(GetChordNameTest, NamesRootModTwelve) {
  EXPECT_EQ(GetChordName(GetParam().root), GetParam().name) << "root " << GetParam().root;
}

INSTANTIATE_TEST_SUITE_P(Examples, GetChordNameTest,
                         ::testing::Values(NameCase{48, "C"}, NameCase{49, "CM7"},
                                           NameCase{61, "CM7"}, NameCase{59, "Bdim"},
                                           NameCase{0, "C"}, NameCase{127, "G"},
                                           NameCase{kInt32Max, "G"},  // 2147483647 mod 12 = 7
                                           NameCase{-1, ""}, NameCase{-12, ""},
                                           NameCase{kInt32Min, ""}));

}  // namespace
