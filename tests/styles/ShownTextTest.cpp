/*
 * Checks how text is made printable and shortened. Control bytes, C1 controls, and invalid or
 * overlong UTF-8 become lowercase \xNN escapes. The length limit counts bytes of the escaped text,
 * cutting only between whole characters or escapes and marking the cut with an ellipsis.
 */
#include "styles/ShownText.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownText, EscapesControlsAndKeepsTheRest) {
  struct Case {
    std::string In, Out;
  };
  const Case cases[] = {
      {"plain name", "plain name"},
      {"测试 鼓点", "测试 鼓点"},
      {"back\\slash", "back\\slash"},
      {std::string("\x1b[31mred\0!", 10), "\\x1b[31mred\\x00!"},
      {"tab\tnew\nline\r\x7f", "tab\\x09new\\x0aline\\x0d\\x7f"},
      {"c1 \xc2\x9b" "2J", "c1 \\xc2\\x9b2J"},
      {"bad \xff\xfe utf8 \xe6\xb5", "bad \\xff\\xfe utf8 \\xe6\\xb5"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapedText(c.In), c.Out) << c.In;
    EXPECT_EQ(ShownText(c.In), c.Out) << c.In;
  }
}

TEST(ShownText, CutsOnAWholeCharacterOrEscape) {
  struct Case {
    std::string In;
    std::size_t Max;
    TCut Cut;
    std::string Out;
  };
  // "测试测试" is twelve bytes, so a limit of eight keeps two three-byte characters. In "ab\x1bcdef"
  // the escape would pass five bytes, so the cut falls before it.
  const Case cases[] = {
      {"abcdefghij", 10, TCut::End, "abcdefghij"},
      {"abcdefghijk", 10, TCut::End, "abcdefghij…"},
      {"测试测试", 8, TCut::End, "测试…"},
      {"ab\x1b" "cdef", 5, TCut::End, "ab…"},
      {"abcdefghijk", 6, TCut::Middle, "abc…ijk"},
      {"/a/long/path/name.cfg", 12, TCut::Middle, "/a/lon…me.cfg"},
      {"测试ab测试", 7, TCut::Middle, "测…试"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownText(c.In, c.Max, c.Cut), c.Out) << c.In;
}

TEST(ShownText, AHugeTextIsCutWithoutReadingItAll) {
  std::string huge(50'000'000, 'x');
  huge.replace(huge.size() - 9, 9, "测试.cfg");
  const std::string end = ShownText(huge, 40);
  EXPECT_EQ(end, std::string(40, 'x') + "…");
  const std::string middle = ShownText(huge, 40, TCut::Middle);
  // Forty bytes in the middle mode split into a 20-byte head and a 20-byte tail: ten x's plus the
  // ten bytes of "测试.cfg".
  EXPECT_EQ(middle, std::string(20, 'x') + "…" + std::string(10, 'x') + "测试.cfg");
  // A character cut apart by the look at the tail is never shown in part.
  std::string chinese;
  for (int i = 0; i < 1000; ++i) chinese += "测";
  for (std::size_t max : {10u, 11u, 12u, 13u}) {
    const std::string shown = ShownText(chinese, max, TCut::Middle);
    EXPECT_EQ(shown.find("\\x"), std::string::npos) << shown;
  }
}

}  // namespace
