// A drum style as an audio loop: exactly its bars long, and seamless when
// played over and over: the hits keep their grid across the seam, none is
// doubled or lost, and what sounds on past the last bar is heard from the
// start instead of stopping dead.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "render/DrumStyleLoop.h"
#include "styles/PatternText.h"
#include "tests/support/AudioOnsets.h"
#include "tests/support/TestSynthContext.h"

namespace {

const std::string kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";

TDrumStyleType OneTrack(int beats, bool twoBars, int note, const std::string& pattern) {
  TDrumStyleType style{};
  style.Beats = static_cast<std::int8_t>(beats);
  style.TwoBars = twoBars ? 1 : 0;
  style.Tracks[0] = PatternTextToSteps(pattern);
  style.Tracks[0].Enabled = 1;
  style.Tracks[0].Note = static_cast<std::int8_t>(note);
  style.Tracks[0].Volume = 9;
  return style;
}

std::vector<float> Level(const std::vector<std::int16_t>& frames, int times) {
  std::vector<float> interleaved;
  for (int t = 0; t < times; ++t)
    for (std::int16_t sample : frames) interleaved.push_back(sample / 32768.0f);
  return StereoToLevel(interleaved);
}

float MeanLevel(const std::vector<float>& level, std::size_t from, std::size_t count) {
  double sum = 0;
  for (std::size_t i = from; i < from + count; ++i) sum += level[i];
  return static_cast<float>(sum / static_cast<double>(count));
}

TEST(FoldTailOntoStart, AddsTheTailOntoTheStartHeldToSixteenBitsAndCutsTheLoop) {
  struct {
    const char* Name;
    std::vector<std::int16_t> Frames;  // mono
    std::size_t Loop;
    std::vector<std::int16_t> Folded;
  } const Cases[] = {
      {"short tail", {1, 2, 3, 4, 10, 20}, 4, {11, 22, 3, 4}},
      {"tail longer than the loop", {1, 2, 10, 20, 100, 200, 1000}, 2, {1111, 222}},
      {"clipped", {30000, -30000, 10000, -10000}, 2, {32767, -32768}},
      {"no tail", {5, 6}, 2, {5, 6}},
  };
  for (const auto& Case : Cases) {
    std::vector<std::int16_t> frames = Case.Frames;
    FoldTailOntoStart(frames, Case.Loop, 1);
    EXPECT_EQ(frames, Case.Folded) << Case.Name;
  }
  std::vector<std::int16_t> stereo{1, 2, 3, 4, 10, 20};
  FoldTailOntoStart(stereo, 2, 2);
  EXPECT_EQ(stereo, (std::vector<std::int16_t>{11, 22, 3, 4}));
}

class DrumStyleLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kTimGm)) GTEST_SKIP() << "TimGM6mb is needed";
  }
};

// Claves on every beat, two bars of a one-bar pattern at 120 BPM: 4000 ms to
// the frame, and three copies in a row strike 24 times on one grid.
TEST_F(DrumStyleLoopTest, IsExactlyItsBarsLongAndKeepsTheGridAcrossTheSeam) {
  const TDrumStyleLoop loop = RenderDrumStyleLoop(
      TestSynthContext(), kTimGm, OneTrack(4, false, 75, "X--- X--- X--- X---"), 120, 2);
  ASSERT_EQ(loop.Error, "");
  EXPECT_EQ(loop.LoopMs, 4000);
  ASSERT_EQ(loop.Frames.size(), static_cast<std::size_t>(4 * loop.SampleRate) * 2);

  const std::vector<float> level = Level(loop.Frames, 3);
  const float peak = *std::max_element(level.begin(), level.end());
  const std::vector<std::int64_t> onsets = FindOnsets(level, peak / 4);
  ASSERT_EQ(onsets.size(), 24u);
  const std::int64_t beat = loop.SampleRate / 2;
  for (std::size_t i = 1; i < onsets.size(); ++i)
    EXPECT_NEAR(onsets[i] - onsets[i - 1], beat, 64) << "onset " << i;
}

// A cymbal struck on the last beat rings past the loop's end: the start of
// the loop goes on from where its end stops, at about the same level.
TEST_F(DrumStyleLoopTest, WhatRingsPastTheLastBarIsHeardFromTheStart) {
  const TDrumStyleLoop loop = RenderDrumStyleLoop(
      TestSynthContext(), kTimGm, OneTrack(4, false, 49, "---- ---- ---- X---"), 120, 1);
  ASSERT_EQ(loop.Error, "");
  const std::vector<float> level = Level(loop.Frames, 1);
  const std::size_t window = static_cast<std::size_t>(loop.SampleRate) / 100;
  const float end = MeanLevel(level, level.size() - window, window);
  const float start = MeanLevel(level, 0, window);
  ASSERT_GT(end, 0.001f);
  EXPECT_GT(start, end / 2);
  EXPECT_LT(start, end * 2);
}

TEST(DrumStyleLoop, APatternWithoutTimeSignatureOrBarsRendersNothing) {
  for (const auto& [beats, bars] : {std::pair{0, 4}, std::pair{4, 0}}) {
    const TDrumStyleLoop loop =
        RenderDrumStyleLoop(TestSynthContext(), "", OneTrack(beats, false, 75, "X---"), 120, bars);
    EXPECT_NE(loop.Error, "") << beats << " beats, " << bars << " bars";
    EXPECT_TRUE(loop.Frames.empty());
  }
}

}  // namespace
