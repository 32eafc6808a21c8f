#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "midi/DrumNoteNames.h"

namespace {

// The editor's pick-list, item 0 first: drum notes 13 to 84.
const std::vector<std::string_view> kListedNames = {
    "13:(XG)Surdo Mute",
    "14:(XG)Surdo Open",
    "15:(XG)Hi Q",
    "16:(XG)Whip Slap",
    "17:(XG)Scratch Push",
    "18:(XG)Scratch Pull",
    "19:(XG)Finger Snap",
    "20:(XG)Click Noise",
    "21:(XG)Metronome Click",
    "22:(XG)Metronome Bell",
    "23:(XG)Seq Click L",
    "24:(XG)Seq Click H",
    "25:(XG)Brush Tap",
    "26:(XG)Brush Swirl L",
    "27:(XG)Brush Slap",
    "28:(XG)Brush Swirl H",
    "29:(XG)Snare Roll",
    "30:(XG)Castanet",
    "31:(XG)Snare L",
    "32:(XG)Sticks",
    "33:(XG)Bass Drum L",
    "34:(XG)Open Rim Shot",
    "35:大鼓 Acoustic Bass Drum",
    "36:低音鼓1 Bass Drum 1",
    "37:边击 Side Stick",
    "38:小鼓 Acoustic Snare",
    "39:拍手 Hand Clap",
    "40:电子小鼓 Electric Snare",
    "41:低音落地鼓 Low Floor Tom",
    "42:闭击立镲 Close Hi-Hat",
    "43:高音落地鼓 High Floor Tom",
    "44:踩镲 Pedal Hi-Hat",
    "45:低音通鼓 Low Tom",
    "46:开击立镲 Open Hi-Hat",
    "47:中低音通鼓 Low-Mid Tom",
    "48:中高音通鼓 Hi-Mid Tom",
    "49:薄吊镲1 Crash Cymbal 1",
    "50:高音通鼓 High Tom",
    "51:吊镲(厚吊镲)1 Ride Cymbal 1",
    "52:锣 Chinese Cymbal",
    "53:Ride Bell",
    "54:铃鼓 Tambourine",
    "55:Splash Cymbal",
    "56:牛铃 Cowbell",
    "57:薄吊镲2 Crash Cymbal 2",
    "58:振音梆盒 Vibraslap",
    "59:吊镲(厚吊镲)2 Ride Cymbal 2",
    "60:高音邦戈鼓 Hi Bongo",
    "61:低音邦戈鼓 Low Bongo",
    "62:闭击高音康加鼓 Mute Hi Conga",
    "63:开击高音康加鼓 Open Hi Conga",
    "64:低音康加鼓 Low Conga",
    "65:高音边鼓 High Timbale",
    "66:低音边鼓 Low Timbale",
    "67:高音拉丁打铃 High Agogo",
    "68:低音拉丁打铃 Low Agogo",
    "69:喀吧萨 Cabasa",
    "70:沙锤 Maracas",
    "71:短哨 Short Whistle",
    "72:长哨 Long Whistle",
    "73:Short Gruro",
    "74:Long Guiro",
    "75:响棒(拍子木) Claves",
    "76:高音立式梆盒 Hi Wood Block",
    "77:低音立式梆盒 Low Wood Block",
    "78:闭击美洲拉鼓 Mute Cuica",
    "79:开击美洲拉鼓 Open Cuica",
    "80:闭击三角铁 Mute Triangle",
    "81:开击三角铁 Open Triangle",
    "82:(XG)Shaker",
    "83:(XG)Jingle Bell",
    "84:(XG)Bell Tree",
};

bool IsAscii(std::string_view text) {
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

TEST(DrumNoteNames, EditorRangeReadsAsListed) {
  ASSERT_EQ(kLastListedDrumNote - kFirstListedDrumNote + 1, static_cast<int>(kListedNames.size()));
  for (std::size_t item = 0; item < kListedNames.size(); ++item) {
    EXPECT_EQ(DrumNoteNames[item + kFirstListedDrumNote], kListedNames[item]) << "item " << item;
  }
}

TEST(DrumNoteNames, PickListItemsStandForNotePlusThirteen) {
  EXPECT_EQ(DrumNoteNames[kFirstListedDrumNote + 0], "13:(XG)Surdo Mute");
  EXPECT_EQ(DrumNoteNames[kFirstListedDrumNote + 60], "73:Short Gruro");
  EXPECT_EQ(DrumNoteNames[kFirstListedDrumNote + 71], "84:(XG)Bell Tree");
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
    EXPECT_FALSE(IsAscii(name.substr(0, space))) << "note " << note;
    EXPECT_TRUE(IsAscii(name.substr(space + 1))) << "note " << note;
    EXPECT_NE(name[space + 1], ' ') << "note " << note;
  }
}

}  // namespace
