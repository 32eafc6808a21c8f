#include "styles/PatternText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TPercussTrackType TrackWithPlay(const std::vector<int>& steps, std::uint8_t value = 1) {
  TPercussTrackType track{};
  for (int s : steps) track.Play[s] = value;
  return track;
}

TEST(PatternPositions, CharPosToStepSkipsGaps) {
  struct Case {
    int p, step;
  };
  for (const Case c : {Case{1, 0}, {4, 3}, {5, -1}, {6, 4}, {9, 7}, {10, -1}, {11, 8}, {39, 31},
                       {40, -1}}) {
    EXPECT_EQ(CharPosToStep(c.p), c.step) << "position " << c.p;
  }
}

TEST(PatternPositions, StepToCharPosInvertsCharPosToStep) {
  for (int s = 0; s < kMaxPatternSteps; ++s) EXPECT_EQ(CharPosToStep(StepToCharPos(s)), s);
  EXPECT_EQ(StepToCharPos(-1), 0);
  EXPECT_EQ(StepToCharPos(4), 6);
  EXPECT_EQ(StepToCharPos(31), 39);
}

TEST(PatternPositions, TextLengthPerTimeSignatureAndBars) {
  struct Case {
    bool twoBars;
    int beats, length;
  };
  for (const Case c : {Case{false, 0, 0}, {true, 0, 0}, {false, 2, 9}, {false, 3, 14}, {false, 4, 19},
                       {true, 2, 19}, {true, 3, 29}, {true, 4, 39}}) {
    EXPECT_EQ(PatternTextLength(c.twoBars, c.beats), c.length) << c.beats << (c.twoBars ? " two" : " one");
  }
}

TEST(PatternFit, CutsRepeatsAndFillsEmpty) {
  struct Case {
    std::string text;
    bool twoBars;
    int beats;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"X--- X--- X--- X---", true, 4, "X--- X--- X--- X--- X--- X--- X--- X---"},
      {"X--- X--- X--- X---", false, 3, "X--- X--- X---"},
      {"X--- X--- X---", false, 4, "X--- X--- X--- X---"},
      {"X-X- --X-", true, 4, "X-X- --X- X-X- --X- X-X- --X- X-X- --X-"},
      {"", false, 2, "---- ----"},
      {"", true, 3, "---- ---- ---- ---- ---- ----"},
      {"XXXX XXXX", false, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FitPatternText(c.text, c.twoBars, c.beats), c.expected) << c.text;
}

TEST(PatternSteps, TextFromPlayFlags) {
  EXPECT_EQ(StepsToPatternText(TrackWithPlay({0, 4, 8, 12}), 16), "X--- X--- X--- X---");
  EXPECT_EQ(StepsToPatternText(TrackWithPlay({1, 7}), 8), "-X-- ---X");
  EXPECT_EQ(StepsToPatternText(TrackWithPlay({}), 0), "");
  // Only exactly 1 plays; any other non-zero shows as a rest.
  EXPECT_EQ(StepsToPatternText(TrackWithPlay({0, 1}, 2), 4), "----");
  // Stop flags do not show.
  TPercussTrackType stopOnly{};
  stopOnly.Stop[0] = 1;
  EXPECT_EQ(StepsToPatternText(stopOnly, 4), "----");
}

TEST(PatternSteps, TextToStepsWritesStopEqualToPlay) {
  const TPercussTrackType track = PatternTextToSteps("X-X- ---X X");
  const std::vector<int> played = {0, 2, 7, 8};
  for (int s = 0; s < kMaxPatternSteps; ++s) {
    const bool on = std::find(played.begin(), played.end(), s) != played.end();
    EXPECT_EQ(track.Play[s], on ? 1 : 0) << s;
    EXPECT_EQ(track.Stop[s], track.Play[s]) << s;
  }
  EXPECT_EQ(track.Enabled, 0);
  EXPECT_EQ(track.Note, 0);
  EXPECT_EQ(track.Volume, 0);
}

TEST(PatternSteps, OtherCharactersAndOverlongTextsAreSkipped) {
  const TPercussTrackType odd = PatternTextToSteps("?X?X");
  EXPECT_EQ(odd.Play[0], 0);
  EXPECT_EQ(odd.Play[1], 1);
  EXPECT_EQ(odd.Play[3], 1);
  // Forty beat groups would reach step 159; the arrays end at 31.
  std::string overlong;
  for (int g = 0; g < 40; ++g) overlong += "XXXX ";
  const TPercussTrackType full = PatternTextToSteps(overlong);
  for (int s = 0; s < kMaxPatternSteps; ++s) EXPECT_EQ(full.Play[s], 1);
}

TEST(PatternSteps, RoundTripThroughText) {
  const TPercussTrackType track = TrackWithPlay({0, 3, 5, 10, 17, 23, 31});
  const TPercussTrackType back = PatternTextToSteps(StepsToPatternText(track, 32));
  for (int s = 0; s < kMaxPatternSteps; ++s) EXPECT_EQ(back.Play[s], track.Play[s]) << s;
}

TEST(PatternPress, LeftPressTogglesTheStepUnderThePointer) {
  struct Case {
    int x;
    std::string expected;
  };
  for (const Case& c : {Case{0, "---- X---"}, {9, "---- X---"}, {10, "XX-- X---"}, {40, "X--- X---"},
                        {49, "X--- X---"}, {50, "X--- ----"}, {59, "X--- ----"}, {80, "X--- X--X"},
                        {90, "X--- X---"}, {500, "X--- X---"}, {-3, "X--- X---"}}) {
    std::string text = "X--- X---";
    const bool changed = PressPatternText(text, pbLeft, c.x);
    EXPECT_EQ(text, c.expected) << "x " << c.x;
    EXPECT_EQ(changed, text != "X--- X---") << "x " << c.x;
  }
}

TEST(PatternPress, RightPressSetsTheBeatGroupFromItsFirstStep) {
  struct Case {
    std::string text;
    int x;
    std::string expected;
  };
  for (const Case& c : {Case{"X-X- ----", 0, "---- ----"}, {"X-X- ----", 35, "---- ----"},
                        {"-XXX ----", 20, "XXXX ----"}, {"-XXX X---", 55, "-XXX ----"},
                        {"-XXX ----", 45, "-XXX ----"}, {"-XXX ----", 95, "-XXX ----"}}) {
    std::string text = c.text;
    PressPatternText(text, pbRight, c.x);
    EXPECT_EQ(text, c.expected) << c.text << " x " << c.x;
  }
}

TEST(PatternPress, OtherButtonsAndEmptyTextsChangeNothing) {
  std::string text = "X--- X---";
  EXPECT_FALSE(PressPatternText(text, pbOther, 0));
  EXPECT_EQ(text, "X--- X---");
  std::string empty;
  EXPECT_FALSE(PressPatternText(empty, pbLeft, 0));
  EXPECT_FALSE(PressPatternText(empty, pbRight, 0));
}

}  // namespace
