/*
 * Checks that the style record types match the file byte layout. It covers record sizes, the
 * arpeggio field offsets, and each style's and drum slot's file offset; the offsets are confirmed
 * by writing marks at computed positions into real files and reading them back. It also checks how
 * pattern and section step counts follow from beats and two-bar flags, and how ShortString clamps,
 * zero-fills and cuts its text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "StyleTestSupport.h"
#include "styles/DrumStyleFile.h"
#include "styles/StyleBank.h"
#include "styles/StyleTypes.h"

namespace {

// Records are read straight from file bytes, so any padding or reordering the compiler adds would
// change these sizes and shift every field after it.
TEST(StyleTypes, RecordSizesAreTheFileFormat) {
  EXPECT_EQ(sizeof(TAccompStyleType), 2368u);
  EXPECT_EQ(sizeof(TAccompSectionType), 746u);
  EXPECT_EQ(sizeof(TDrumStyleType), 603u);
  EXPECT_EQ(sizeof(TPercussTrackType), 67u);
  EXPECT_EQ(sizeof(TChordPartType), 36u);
  EXPECT_EQ(sizeof(TArpeggioPartType), 67u);
  EXPECT_EQ(sizeof(TBassPartType), 35u);
  EXPECT_EQ(sizeof(TAccompStyleFileType), 171015u);
  EXPECT_EQ(sizeof(TAccompStyleGroupType), 28481u);
  EXPECT_EQ(sizeof(TDrumStyleBankType), 43545u);
}

TEST(StyleTypes, ArpeggioVoicesLieAtTheirOffsets) {
  TArpeggioPartType a{};
  const auto* base = reinterpret_cast<const unsigned char*>(&a);
  // A 3-byte head, then two rows of 32 steps; the second row ends at 66, the last byte of the
  // 67-byte record.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&a.Steps[0][0]) - base, 3);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&a.Steps[0][31]) - base, 34);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&a.Steps[1][0]) - base, 35);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&a.Steps[1][31]) - base, 66);
}

// Every style of the file, and its main percussion part, is found where the
// offset formula says: marks written at those offsets come back through the
// reader in the right record.
using StyleFileLayout = TempProgramFolder;

// "G3" and the like, built by appending: GCC 12 at -O3 warns falsely
// (-Wrestrict) on "G" + std::to_string(3).
std::string Tag(char letter, int n) {
  std::string tag(1, letter);
  tag += std::to_string(n);
  return tag;
}

std::string StyleTag(int g, int s) {
  std::string tag = Tag('G', g);
  tag += Tag('S', s);
  return tag;
}

TEST_F(StyleFileLayout, StyleSOfGroupGBeginsWhereTheFormulaSays) {
  std::vector<unsigned char> file(sizeof(TAccompStyleFileType), 0);
  for (int g = 0; g < kStyleGroupCount; ++g) {
    for (int s = 0; s < kStylesPerGroup; ++s) {
      // The offset is a 129-byte lead, then groups 28481 bytes apart, 65 bytes into a group, then
      // styles 2368 bytes apart. For example, g=1 and s=2 give 129+28481+65+4736 = 33411.
      const std::size_t at = 129 + 28481 * g + 65 + 2368 * s;
      EXPECT_EQ(AccompStyleFileOffset(g, s), at);
      const std::string name = StyleTag(g, s);
      // Names are length-prefixed: the byte at the offset is the length and the text follows it.
      file[at] = static_cast<unsigned char>(name.size());
      std::memcpy(&file[at + 1], name.data(), name.size());
      // g*12+s gives each style its own value, so data read from the wrong slot shows the wrong
      // number.
      file[at + 129] = static_cast<unsigned char>(g * 12 + s);  // BeatsPerBar
      // Bytes 131 and 132 onward are where the test expects Main.Percuss.Name's length and text,
      // as checked on read-back.
      const std::string percuss = Tag('P', g * 12 + s);
      file[at + 131] = static_cast<unsigned char>(percuss.size());
      std::memcpy(&file[at + 132], percuss.data(), percuss.size());
    }
  }
  WriteBytes(kAccompStylesFileName, file);

  TAccompStyleFileType library{};
  // ReadStyleFile must report the whole record as read; a short count means the file did not fill
  // it.
  ASSERT_EQ(ReadStyleFile(library, Folder), sizeof library);
  for (int g = 0; g < kStyleGroupCount; ++g) {
    for (int s = 0; s < kStylesPerGroup; ++s) {
      const TAccompStyleType& style = library.Groups[g].Styles[s];
      EXPECT_EQ(style.Name.Str(), StyleTag(g, s));
      EXPECT_EQ(style.BeatsPerBar, g * 12 + s);
      EXPECT_EQ(style.Main.Percuss.Name.Str(), Tag('P', g * 12 + s));
    }
  }
}

TEST_F(StyleFileLayout, DrumStyleSlotKBeginsAt129Plus603K) {
  std::vector<unsigned char> file(sizeof(TDrumStyleBankType), 0);
  for (int k = 0; k < kDrumStyleCount; ++k) {
    // For example, slot 2 begins at 129+1206 = 1335.
    const std::size_t at = 129 + 603 * k;
    EXPECT_EQ(DrumStyleFileOffset(k), at);
    file[at] = 1;
    file[at + 1] = static_cast<unsigned char>('A' + k % 26);
    file[at + 65] = static_cast<unsigned char>(k);                    // Beats
    // Tracks begin 67 bytes into a drum style and are 67 bytes each. Note is one byte into a
    // track, and Play[31] at byte 66 is the track's last byte. Stop is left zero, so a nonzero
    // Stop[31] would show a misplaced field.
    file[at + 67 + 67 * 7 + 1] = static_cast<unsigned char>(k + 13);  // Tracks[7].Note
    file[at + 67 + 67 * 7 + 35 + 31] = 1;                             // Tracks[7].Play[31]
  }
  WriteBytes(kDrumStylesFileName, file);

  TAccompStyleFileType library{};
  TDrumStyleBankType bank{};
  // The library passed in is empty; only the drum bank file is on disk.
  LoadDrumStyles(bank, library, Folder);
  for (int k = 0; k < kDrumStyleCount; ++k) {
    const TDrumStyleType& d = bank.DrumStyles[k];
    EXPECT_EQ(d.Name.Str(), std::string(1, static_cast<char>('A' + k % 26)));
    EXPECT_EQ(d.Beats, k);
    EXPECT_EQ(d.Tracks[7].Note, k + 13);
    EXPECT_EQ(d.Tracks[7].Play[31], 1);
    EXPECT_EQ(d.Tracks[7].Stop[31], 0);
  }
}

struct StepCountCase {
  int Beats;
  bool TwoBars;
  int Steps;         // of a pattern: clamped to its step array
  int SectionSteps;  // of a section: no upper bound
};

class PatternStepCountTest : public ::testing::TestWithParam<StepCountCase> {};

TEST_P(PatternStepCountTest, PatternsAreClampedToTheStepArraySectionsAreNot) {
  const StepCountCase c = GetParam();
  TDrumStyleType d{};
  d.Beats = static_cast<std::int8_t>(c.Beats);
  d.TwoBars = c.TwoBars ? 1 : 0;
  EXPECT_EQ(PatternStepCount(d), c.Steps);
  TBassPartType b{};
  b.Beats = d.Beats;
  b.TwoBars = d.TwoBars;
  EXPECT_EQ(PatternStepCount(b), c.Steps);
  TAccompStyleType style{};
  style.BeatsPerBar = d.Beats;
  style.FillIn2.TwoBars = d.TwoBars;
  EXPECT_EQ(SectionStepCount(style, style.FillIn2), c.SectionSteps);
}

// Steps are 4 per beat, doubled for two bars. Patterns are capped at 32 and negative beats give 0.
// For example, 5 beats with two bars gives 40 section steps but 32 pattern steps, and 9 beats with
// one bar gives 36 against 32.
INSTANTIATE_TEST_SUITE_P(
    Lengths, PatternStepCountTest,
    ::testing::Values(StepCountCase{0, false, 0, 0}, StepCountCase{0, true, 0, 0},
                      StepCountCase{2, false, 8, 8}, StepCountCase{2, true, 16, 16},
                      StepCountCase{3, false, 12, 12}, StepCountCase{4, true, 32, 32},
                      StepCountCase{8, false, 32, 32}, StepCountCase{5, true, 32, 40},
                      StepCountCase{6, true, 32, 48}, StepCountCase{9, false, 32, 36},
                      StepCountCase{127, true, 32, 1016}, StepCountCase{-1, false, 0, 0},
                      StepCountCase{-128, true, 0, 0}));

TEST(ShortString, TextNeverReachesPastTheField) {
  TDrumStyleBankType bank{};
  // Filling every byte with 'x' means a Length over capacity would otherwise read into the next
  // fields. Str stops at 64 for a drum name and at 128 for the header.
  std::memset(&bank, 'x', sizeof bank);
  bank.DrumStyles[3].Name.Length = 255;
  EXPECT_EQ(bank.DrumStyles[3].Name.Str().size(), 64u);
  bank.FileHeader.Length = 200;
  EXPECT_EQ(bank.FileHeader.Str().size(), 128u);
}

TEST(ShortString, AssignZeroesTheRestOfTheField) {
  TDrumStyleType d;
  // The 0x5A fill shows which bytes Assign rewrites: all unused Chars become 0, while Beats, the
  // next field, keeps 0x5A.
  std::memset(&d, 0x5A, sizeof d);
  d.Name.Assign("abc");
  EXPECT_EQ(d.Name.Length, 3);
  EXPECT_EQ(d.Name.Str(), "abc");
  for (std::size_t i = 3; i < 64; ++i) EXPECT_EQ(d.Name.Chars[i], 0) << i;
  EXPECT_EQ(d.Beats, 0x5A);  // nothing beyond the field
}

TEST(ShortString, FullLengthTextsFillTheirFieldsExactly) {
  TAccompStyleType style{};
  style.Name.Assign(std::string(127, 'n'));
  EXPECT_EQ(style.Name.Length, 127);
  // Text longer than 127 bytes is cut to the style name's 127-byte capacity.
  style.Name.Assign(std::string(130, 'n'));
  EXPECT_EQ(style.Name.Length, 127);
  TDrumStyleType d{};
  d.Name.Assign(std::string(64, 'd'));
  // A 64-byte drum name fills Chars exactly and leaves Beats at 0.
  EXPECT_EQ(d.Name.Length, 64);
  EXPECT_EQ(d.Beats, 0);
}

TEST(ShortString, CutKeepsDoubleByteCharactersWhole) {
  // "鼓点" is b9 c4 b5 e3 in code page 936.
  const std::string pair = "\xb9\xc4\xb5\xe3";
  TDrumStyleType d{};
  // 63 bytes of ASCII leave one byte: a plain cut would keep half of "鼓".
  d.Name.Assign(std::string(63, 'a') + pair);
  EXPECT_EQ(d.Name.Str(), std::string(63, 'a'));
  // The dropped lead byte is zeroed, not left as half a character.
  EXPECT_EQ(d.Name.Chars[63], 0);
  // 62 bytes leave room for exactly one whole character.
  d.Name.Assign(std::string(62, 'a') + pair);
  EXPECT_EQ(d.Name.Str(), std::string(62, 'a') + "\xb9\xc4");
}

}  // namespace
