#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "midi/DrumNoteNames.h"

namespace {

// The code points of UTF-8 text; empty when it is not valid UTF-8.
std::vector<char32_t> CodePoints(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80         ? 1
                       : lead >> 5 == 0x6  ? 2
                       : lead >> 4 == 0xE  ? 3
                       : lead >> 3 == 0x1E ? 4
                                           : 0;
    if (length == 0 || i + length > text.size()) return {};
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next >> 6 != 0x2) return {};
      point = point << 6 | (next & 0x3F);
    }
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kShortest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return {};
    points.push_back(point);
    i += length;
  }
  return points;
}

// The name after "n:", without the Chinese name or the XG mark before it.
std::string_view EnglishName(int note) {
  std::string_view name = DrumNoteNames[note].substr(DrumNoteNames[note].find(':') + 1);
  if (name.starts_with("(XG)")) return name.substr(4);
  const std::size_t space = name.find(' ');
  if (space != std::string_view::npos && static_cast<unsigned char>(name[0]) >= 0x80)
    return name.substr(space + 1);
  return name;
}

bool IsAscii(std::string_view text) {
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

// A few drums any drummer would find under these notes, and the ends of the
// pick-list: item j stands for note j + 13.
TEST(DrumNoteNames, WellKnownDrumsSitAtTheirNotes) {
  struct Case {
    int note;
    std::string_view english;
  };
  for (const Case& c :
       {Case{35, "Acoustic Bass Drum"}, Case{36, "Bass Drum 1"}, Case{38, "Acoustic Snare"},
        Case{42, "Close Hi-Hat"}, Case{44, "Pedal Hi-Hat"}, Case{46, "Open Hi-Hat"},
        Case{49, "Crash Cymbal 1"}, Case{51, "Ride Cymbal 1"}, Case{56, "Cowbell"},
        Case{kFirstListedDrumNote, "Surdo Mute"}, Case{kLastListedDrumNote, "Bell Tree"}}) {
    EXPECT_EQ(EnglishName(c.note), c.english) << "note " << c.note;
  }
  EXPECT_EQ(kLastListedDrumNote - kFirstListedDrumNote + 1, 72) << "pick-list items";
  // The spelling the editor has always shown.
  EXPECT_EQ(DrumNoteNames[73], "73:Short Gruro");
  EXPECT_EQ(DrumNoteNames[38], "38:小鼓 Acoustic Snare");
}

// Every listed note has a name of its own, in valid UTF-8, that a pick-list
// can tell apart from the others.
TEST(DrumNoteNames, ListedNamesAreDistinctReadableUtf8) {
  std::set<std::string_view> english;
  for (int note = kFirstListedDrumNote; note <= kLastListedDrumNote; ++note) {
    const std::string_view name = EnglishName(note);
    EXPECT_FALSE(name.empty()) << "note " << note;
    EXPECT_TRUE(english.insert(name).second) << "note " << note << " repeats " << name;
    EXPECT_FALSE(name.starts_with(' ') || name.ends_with(' ')) << "note " << note;
    EXPECT_EQ(name.find("  "), std::string_view::npos) << "note " << note;
    for (char ch : name) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "note " << note;
  }
  for (std::size_t note = 0; note < DrumNoteNames.size(); ++note) {
    EXPECT_FALSE(CodePoints(DrumNoteNames[note]).empty()) << "note " << note << " is not UTF-8";
  }
}

TEST(DrumNoteNames, EveryEntryStartsWithItsNumber) {
  ASSERT_EQ(DrumNoteNames.size(), 128u);
  EXPECT_EQ(DrumNoteNames[0], "0");
  for (std::size_t note = 1; note < DrumNoteNames.size(); ++note) {
    const std::string prefix = std::to_string(note) + ":";
    EXPECT_EQ(DrumNoteNames[note].substr(0, prefix.size()), prefix) << "note " << note;
  }
}

TEST(DrumNoteNames, UnnamedNotesCarryNumberAndColonOnly) {
  for (std::size_t note = 1; note < DrumNoteNames.size(); ++note) {
    if (note >= kFirstListedDrumNote && note <= kLastListedDrumNote) continue;
    EXPECT_EQ(DrumNoteNames[note], std::to_string(note) + ":") << "note " << note;
  }
}

TEST(DrumNoteNames, XgDrumsAreMarked) {
  for (int note = kFirstListedDrumNote; note <= kLastListedDrumNote; ++note) {
    const std::string marked = std::to_string(note) + ":(XG)";
    const bool xg = note <= 34 || note >= 82;
    EXPECT_EQ(DrumNoteNames[note].starts_with(marked), xg) << "note " << note;
  }
}

// General MIDI drums: "n:" Chinese name, one space, English name; four of
// them have the English name only.
TEST(DrumNoteNames, GeneralMidiDrumsHaveChineseAndEnglishNames) {
  const std::set<int> englishOnly = {53, 55, 73, 74};
  for (int note = 35; note <= 81; ++note) {
    const std::string_view entry = DrumNoteNames[note];
    const std::string_view name = entry.substr(entry.find(':') + 1);
    ASSERT_FALSE(name.empty()) << "note " << note;
    if (englishOnly.count(note)) {
      EXPECT_TRUE(IsAscii(name)) << "note " << note;
      continue;
    }
    const std::size_t space = name.find(' ');
    ASSERT_NE(space, std::string_view::npos) << "note " << note;
    // Chinese characters, with at most a number or a parenthesis between them.
    const std::vector<char32_t> chinese = CodePoints(name.substr(0, space));
    ASSERT_FALSE(chinese.empty()) << "note " << note;
    for (char32_t point : chinese) {
      const bool ideograph = point >= 0x4E00 && point <= 0x9FFF;
      const bool between = point == '(' || point == ')' || (point >= '0' && point <= '9');
      EXPECT_TRUE(ideograph || between) << "note " << note << " U+" << std::hex << +point;
    }
    EXPECT_TRUE(chinese.front() >= 0x4E00 && chinese.front() <= 0x9FFF) << "note " << note;
    EXPECT_TRUE(IsAscii(name.substr(space + 1))) << "note " << note;
    EXPECT_NE(name[space + 1], ' ') << "note " << note;
  }
}

}  // namespace
