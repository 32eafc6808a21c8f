/*
 * Checks the text form of a drum track's steps, where each beat is a group of four characters, 'X'
 * for a strike and '-' for a rest, with a space between groups. The tests cover mapping positions
 * to steps, the length a time signature needs, fitting a text to that length, and converting Play
 * flags to text and back. They also cover the mouse and cursor helpers, whose pixel cases assume
 * one ten-pixel cell per character, gaps included.
 */
#include "styles/PatternText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Returns a zeroed track with Play set to value at each listed step; 1 is the only value shown as
// a strike.
TPercussTrackType TrackWithPlay(const std::vector<int>& steps, std::uint8_t value = 1) {
  TPercussTrackType track{};
  for (int s : steps) track.Play[s] = value;
  return track;
}

TEST(PatternPositions, CharPosToStepSkipsGaps) {
  struct Case {
    int p, step;
  };
  // Positions count from 1 and every fifth one is a gap, so p maps to step p - 1 - (p - 1) / 5: 6
  // gives 5 - 1 = 4, and 40 gives -1.
  for (const Case c : {Case{1, 0}, {4, 3}, {5, -1}, {6, 4}, {9, 7}, {10, -1}, {11, 8}, {39, 31},
                       {40, -1}}) {
    EXPECT_EQ(CharPosToStep(c.p), c.step) << "position " << c.p;
  }
}

TEST(PatternPositions, StepToCharPosInvertsCharPosToStep) {
  // Step s sits at position s + s / 4 + 1, so step 31 is at 31 + 7 + 1 = 39, and step -1 gives 0.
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
  // The length is the number of groups times five, less the final gap: two bars of 3/4 are six
  // groups, so 6 × 5 - 1 = 29.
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
  // A text that is too long is cut, one too short repeats from its start, an empty one fills with
  // rests, and zero beats give an empty text whatever the input.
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
  // Spaces are not steps, so the last 'X' is step 8, and Enabled, Note and Volume stay zero.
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
  // An unknown character still takes up a step and leaves it unplayed, so the Xs at indexes 1 and
  // 3 land on steps 1 and 3.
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
  // x / 10 picks a character of "X--- X---": 10 toggles step 1 on, 50 toggles step 4 off, 40 to 49
  // is the gap, and any x past 89 or below 0 misses.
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
  // The whole group takes the opposite of its first step: "-XXX" starts with a rest, so a press
  // anywhere in it gives "XXXX".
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

TEST(PatternCursor, StepCountSkipsTheGaps) {
  struct Case {
    std::string text;
    int steps;
  };
  for (const Case& c : {Case{"", 0}, {"X", 1}, {"X---", 4}, {"X--- ", 4}, {"X--- X", 5}, {"X--- X---", 8},
                        {"X--- X--- X---", 12}, {"X--- X--- X--- X---", 16},
                        {"XXXX XXXX XXXX XXXX XXXX XXXX XXXX XXXX", 32}}) {
    EXPECT_EQ(PatternTextStepCount(c.text), c.steps) << '"' << c.text << '"';
  }
}

TEST(PatternCursor, StepAtAPixelAndTheCellOfAStep) {
  const std::string text = "X--- X--- X---";
  struct Case {
    int x, step;
  };
  // Characters 4 and 9 are gaps and 140 is past the fourteen-character text, so these give -1,
  // while pixel 100 is character 10, which is step 8.
  for (const Case c : {Case{0, 0}, {9, 0}, {10, 1}, {39, 3}, {40, -1}, {49, -1}, {50, 4}, {99, -1},
                       {100, 8}, {139, 11}, {140, -1}, {-1, -1}}) {
    EXPECT_EQ(PatternStepAt(text, c.x), c.step) << "x " << c.x;
  }
  // A step's cell starts where the mouse mapping puts the step, gaps skipped.
  for (const auto& [step, left] : std::vector<std::pair<int, int>>{{0, 0}, {3, 30}, {4, 50}, {7, 80},
                                                                  {8, 100}, {31, 380}}) {
    // A cell's left edge adds one cell for each earlier gap, (step + step / 4) × 10, so step 31
    // starts at 380, and both its first and last pixel map back to the step.
    EXPECT_EQ(StepCellLeft(step), left) << "step " << step;
    EXPECT_EQ(PatternStepAt(std::string(39, 'X'), left), step);
    EXPECT_EQ(PatternStepAt(std::string(39, 'X'), left + kPatternCellWidth - 1), step);
  }
}

TEST(PatternCursor, CharacterOfAStep) {
  const std::string text = "X-X- -XXX";
  struct Case {
    int step;
    char c;
  };
  // Step 4 is the '-' after the space, and steps outside the text give the null character.
  for (const Case c : {Case{0, 'X'}, {1, '-'}, {2, 'X'}, {3, '-'}, {4, '-'}, {5, 'X'}, {7, 'X'},
                       {8, '\0'}, {-1, '\0'}}) {
    EXPECT_EQ(PatternStepChar(text, c.step), c.c) << "step " << c.step;
  }
  EXPECT_EQ(PatternStepChar("", 0), '\0');
}

TEST(PatternCursor, MovesStepByStepAndStopsAtTheEnds) {
  struct Case {
    int step, delta, steps, expected;
  };
  // A move clamps to 0..steps - 1, and no steps means -1. The last two cases start at the int
  // limits, where a plain sum would overflow, and still expect the end steps.
  for (const Case c : {Case{0, -1, 16, 0},    // stops at the first step
                       {0, 1, 16, 1},
                       {3, 1, 16, 4},         // into the next beat group, over the gap
                       {4, -1, 16, 3},
                       {15, 1, 16, 15},       // stops at the last step
                       {14, 1, 16, 15},
                       {31, 0, 8, 7},         // held to a shorter pattern
                       {31, 1, 12, 11},
                       {-1, 0, 8, 0},         // a cursor without a step finds the first
                       {5, 1, 0, -1},         // no steps, no cursor
                       {0, 0, 0, -1},
                       {2147483647, 1, 32, 31},
                       {-2147483647 - 1, -1, 32, 0}}) {
    EXPECT_EQ(MoveStepCursor(c.step, c.delta, c.steps), c.expected)
        << c.step << " by " << c.delta << " of " << c.steps;
  }
}

}  // namespace
