// Export then import: every preset comes back as it plays. The file carries
// what the test playback sends, so what sends nothing cannot come back:
// tracks that are off, at volume 0 or without a stroke, and Stop flags apart
// from Play. Tracks come back in the order of their first strokes, and two
// tracks on one drum note come back as one (preset 11).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/DrumStyleMidiFile.h"
#include "engine/TestPlayStyle.h"
#include "midifile/MidiFileImport.h"
#include "styles/DrumStyleFile.h"
#include "styles/PatternText.h"
#include "styles/Presets.h"
#include "styles/StyleBank.h"

namespace {

class MidiFileRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmora-roundtrip-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Folder = pattern;
    TPresetBankType presets;
    FillPresetBank(presets);
    auto library = std::make_unique<TAccompStyleFileType>();
    BuildStyleLibrary(presets, *library, {});
    Bank = std::make_unique<TDrumStyleBankType>();
    LoadDrumStyles(*Bank, *library, {});
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }

  TMidiImportResult RoundTrip(const TDrumStyleType& d, double tempo) {
    const std::filesystem::path file = Folder / "round.mid";
    EXPECT_EQ(WriteDrumStyleMidiFile(d, tempo, 1, file), "");
    return ImportMidiFile(file);
  }

  std::filesystem::path Folder;
  std::unique_ptr<TDrumStyleBankType> Bank;
};

int StepCount(const TDrumStyleType& d) { return d.Beats * (d.TwoBars != 0 ? 8 : 4); }

int FirstStroke(const TPercussTrackType& t, int steps) {
  for (int s = 0; s < steps; ++s)
    if (t.Play[s] != 0) return s;
  return -1;
}

// The drum style as its test playback carries it: as the editor reads it
// back, with only the tracks that send notes, in the order of their first
// strokes, and one bar when the second bar sends nothing.
TDrumStyleType AsPlayed(const TDrumStyleType& preset) {
  const TDrumStyleType edited = DrumStyleAsEdited(preset);
  const int steps = StepCount(edited);
  std::vector<TPercussTrackType> sounding;
  for (const TPercussTrackType& t : edited.Tracks)
    if (t.Enabled != 0 && t.Volume > 0 && t.Note >= 13 && t.Note <= 84 &&
        FirstStroke(t, steps) >= 0)
      sounding.push_back(t);
  std::stable_sort(sounding.begin(), sounding.end(),
                   [&](const TPercussTrackType& a, const TPercussTrackType& b) {
                     return FirstStroke(a, steps) < FirstStroke(b, steps);
                   });
  TDrumStyleType r = BlankStyle().Main.Percuss;
  r.Name = edited.Name;
  r.Beats = edited.Beats;
  r.TwoBars = 0;
  for (std::size_t i = 0; i < sounding.size(); ++i) {
    r.Tracks[i] = sounding[i];
    for (int s = edited.Beats * 4; s < steps; ++s)
      if (sounding[i].Play[s] != 0) r.TwoBars = edited.TwoBars;
  }
  return r;
}

bool HasTwoTracksOnOneNote(const TDrumStyleType& d) {
  const TDrumStyleType played = AsPlayed(d);
  for (int a = 0; a < kDrumTrackCount; ++a)
    for (int b = a + 1; b < kDrumTrackCount; ++b)
      if (played.Tracks[a].Enabled && played.Tracks[b].Enabled &&
          played.Tracks[a].Note == played.Tracks[b].Note)
        return true;
  return false;
}

std::string Describe(const TDrumStyleType& d) {
  std::string text =
      d.Name.Utf8() + " " + std::to_string(d.Beats) + (d.TwoBars ? " two bars" : " one bar");
  for (const TPercussTrackType& t : d.Tracks) {
    if (t.Enabled == 0) continue;
    text += "\n  " + std::to_string(t.Note) + " vol " + std::to_string(t.Volume) + " " +
            StepsToPatternText(t, StepCount(d));
  }
  return text;
}

TEST_F(MidiFileRoundTrip, EveryPresetComesBackAsItPlays) {
  int compared = 0;
  for (int k = 0; k < kPresetStyleCount; ++k) {
    const TDrumStyleType& preset = Bank->DrumStyles[k];
    if (preset.Beats == 0 || HasTwoTracksOnOneNote(preset)) continue;
    for (double tempo : {30.0, 97.0, 120.0, 240.0}) {
      SCOPED_TRACE("preset " + std::to_string(k + 1) + " at " + std::to_string(tempo));
      const TMidiImportResult r = RoundTrip(preset, tempo);
      ASSERT_TRUE(r.Ok()) << r.Reason;
      EXPECT_EQ(r.Dropped, "");
      const TDrumStyleType expected = AsPlayed(preset);
      EXPECT_EQ(std::memcmp(&r.DrumStyle, &expected, sizeof expected), 0)
          << "imported:\n"
          << Describe(r.DrumStyle) << "\nexpected:\n"
          << Describe(expected);
    }
    ++compared;
  }
  // All but the one preset with two tracks on a note.
  EXPECT_EQ(compared, kPresetStyleCount - 1);
}

TEST_F(MidiFileRoundTrip, TwoTracksOnOneNoteComeBackAsOne) {
  const TDrumStyleType& preset = Bank->DrumStyles[10];
  ASSERT_TRUE(HasTwoTracksOnOneNote(preset));
  const TMidiImportResult r = RoundTrip(preset, 120);
  ASSERT_TRUE(r.Ok()) << r.Reason;
  const TDrumStyleType played = AsPlayed(preset);
  // The snare's two tracks (volumes 9 and 7) become one with the strokes of
  // both and their mean velocity: 5 × 127 and 2 × 98 → 118.7 → volume 8.
  int snares = 0, tracks = 0;
  TPercussTrackType merged{};
  for (const TPercussTrackType& t : played.Tracks) {
    if (t.Enabled == 0) continue;
    ++tracks;
    if (t.Note != 38) continue;
    ++snares;
    for (int s = 0; s < kMaxPatternSteps; ++s) merged.Play[s] |= t.Play[s];
  }
  ASSERT_EQ(snares, 2);
  int importedTracks = 0;
  for (const TPercussTrackType& t : r.DrumStyle.Tracks) {
    if (t.Enabled == 0) continue;
    ++importedTracks;
    if (t.Note != 38) continue;
    EXPECT_EQ(std::memcmp(t.Play, merged.Play, sizeof merged.Play), 0) << StepsToPatternText(t, 16);
    EXPECT_EQ(t.Volume, 8);
  }
  EXPECT_EQ(importedTracks, tracks - 1);
}

// What the editor writes of a drum style that plays every track comes back
// byte for byte, name and Stop flags included.
TEST_F(MidiFileRoundTrip, ADrumStyleThatSendsEveryTrackComesBackWhole) {
  TDrumStyleType d = BlankStyle().Main.Percuss;
  d.Name.AssignUtf8("回程测试 Round trip 3/4");
  d.Beats = 3;
  d.TwoBars = 1;
  const char* patterns[] = {"X--- ---- ---- X--- ---- ----", "---- X--- X--- ---- X--- X---",
                            "XXXX XXXX XXXX XXXX XXXX XXXX", "---- ---- ---X ---- ---- ---X",
                            "-X-- ---- ---- ---- ---- ----", "---- ---- ---- ---- ---- --X-",
                            "--X- --X- --X- --X- --X- --X-", "---- ---- ---- ---- ---X ----"};
  for (int t = 0; t < kDrumTrackCount; ++t) {
    d.Tracks[t] = PatternTextToSteps(patterns[t]);
    d.Tracks[t].Enabled = 1;
    d.Tracks[t].Note = static_cast<std::int8_t>(35 + 3 * t);
    d.Tracks[t].Volume = static_cast<std::int8_t>(9 - t);
  }
  // Tracks in the order of their first strokes, as the import gives them.
  std::stable_sort(std::begin(d.Tracks), std::end(d.Tracks), [&](const auto& a, const auto& b) {
    return FirstStroke(a, 24) < FirstStroke(b, 24);
  });
  const TMidiImportResult r = RoundTrip(d, 133);
  ASSERT_TRUE(r.Ok()) << r.Reason;
  EXPECT_EQ(std::memcmp(&r.DrumStyle, &d, sizeof d), 0) << Describe(r.DrumStyle) << "\n"
                                                        << Describe(d);
}

}  // namespace
