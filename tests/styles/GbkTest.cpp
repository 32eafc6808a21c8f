#include <gtest/gtest.h>

#include <string>

#include "styles/Gbk.h"

namespace {

struct GbkCase {
  const char* Utf8;
  const char* Gbk;
};

// Code page 936 bytes from an independent encoder.
class GbkRoundTrip : public ::testing::TestWithParam<GbkCase> {};

TEST_P(GbkRoundTrip, ConvertsBothWays) {
  const GbkCase c = GetParam();
  EXPECT_EQ(Utf8ToGbk(c.Utf8), c.Gbk);
  EXPECT_EQ(GbkToUtf8(c.Gbk), c.Utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, GbkRoundTrip,
    ::testing::Values(GbkCase{"", ""}, GbkCase{"None", "None"},
                      GbkCase{"3/4 华尔兹", "3/4 \xbb\xaa\xb6\xfb\xd7\xc8"},
                      GbkCase{"4/4 （摇滚）", "4/4 \xa3\xa8\xd2\xa1\xb9\xf6\xa3\xa9"},
                      GbkCase{"3/4 吉他分解和弦",
                              "3/4 \xbc\xaa\xcb\xfb\xb7\xd6\xbd\xe2\xba\xcd\xcf\xd2"},
                      GbkCase{"é", "\xa8\xa6"}));

TEST(Gbk, CharactersTheCodePageCannotHoldBecomeQuestionMarks) {
  // A kana-free Korean syllable and an emoji have no code page 936 form.
  EXPECT_EQ(Utf8ToGbk("a한b😀c"), "a?b?c");
  // Broken UTF-8: a stray continuation byte and a cut-off sequence.
  EXPECT_EQ(Utf8ToGbk("a\x80"
                      "b\xe4\xb8"),
            "a?b?");
}

TEST(Gbk, RecordBytesThatAreNotCodePage936BecomeQuestionMarks) {
  // 0xFF is never valid; a lead byte at the very end has no partner.
  EXPECT_EQ(GbkToUtf8("a\xff"
                      "b"),
            "a?b");
  EXPECT_EQ(GbkToUtf8("ab\xb9"), "ab?");
  // A lead byte followed by ASCII that cannot be a trail byte keeps the ASCII.
  EXPECT_EQ(GbkToUtf8("\xb9\x30z"), "?0z");
}

TEST(Gbk, LongTextsConvertCompletely) {
  std::string utf8;
  std::string gbk;
  for (int i = 0; i < 500; ++i) {
    utf8 += "鼓点x";
    gbk += "\xb9\xc4\xb5\xe3x";
  }
  EXPECT_EQ(Utf8ToGbk(utf8), gbk);
  EXPECT_EQ(GbkToUtf8(gbk), utf8);
}

struct CutCase {
  const char* Gbk;
  std::size_t MaxBytes;
  std::size_t Expected;
};

class GbkCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(GbkCut, NeverSplitsADoubleByteCharacter) {
  const CutCase c = GetParam();
  EXPECT_EQ(GbkFitLength(c.Gbk, c.MaxBytes), c.Expected);
  EXPECT_EQ(CutGbkText(c.Gbk, c.MaxBytes).size(), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, GbkCut,
                         ::testing::Values(CutCase{"abc", 2, 2}, CutCase{"abc", 5, 3},
                                           CutCase{"\xb9\xc4\xb5\xe3", 4, 4},
                                           CutCase{"\xb9\xc4\xb5\xe3", 3, 2},
                                           CutCase{"\xb9\xc4\xb5\xe3", 1, 0},
                                           CutCase{"a\xb9\xc4", 2, 1},
                                           // a lone lead byte at the end is one character
                                           CutCase{"ab\xb9", 3, 3}, CutCase{"", 4, 0}));

TEST(Gbk, CutToTheRecordLimitsKeepsWholeCharacters) {
  std::string name;
  for (int i = 0; i < 40; ++i) name += "鼓";
  const std::string gbk = Utf8ToGbk("x" + name);  // 1 + 80 bytes
  EXPECT_EQ(CutGbkText(gbk, 64).size(), 63u);
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on
  // "x" + std::string&&.
  std::string expected = "x";
  expected += name.substr(0, 31 * 3);
  EXPECT_EQ(GbkToUtf8(CutGbkText(gbk, 64)), expected);
  const std::string longer = Utf8ToGbk("x" + name + name);  // 161 bytes
  EXPECT_EQ(CutGbkText(longer, 127).size(), 127u);
  EXPECT_EQ(CutGbkText(longer.substr(1), 127).size(), 126u);
}

}  // namespace
