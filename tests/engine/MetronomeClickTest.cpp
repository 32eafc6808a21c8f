// The click of a take: on each beat, the first of the bar accented, whatever
// the time signature; nothing between beats or without one.

#include <gtest/gtest.h>

#include <optional>

#include "engine/MetronomeClick.h"

namespace {

enum class TClick { None, Beat, Bar };

TEST(MetronomeClick, OnEachBeatTheFirstOfTheBarAccented) {
  struct {
    int Step;
    int Beats;
    TClick Click;
  } const cases[] = {
      {0, 4, TClick::Bar},   {1, 4, TClick::None}, {4, 4, TClick::Beat}, {12, 4, TClick::Beat},
      {16, 4, TClick::Bar},  {30, 4, TClick::None}, {0, 3, TClick::Bar}, {8, 3, TClick::Beat},
      {12, 3, TClick::Bar},  {20, 3, TClick::Beat}, {4, 2, TClick::Beat}, {8, 2, TClick::Bar},
      {0, 0, TClick::None},  {2, 2, TClick::None},
  };
  std::optional<TMetronomeClick> bar, beat;
  for (const auto& c : cases) {
    const std::optional<TMetronomeClick> click = MetronomeClickAt(c.Step, c.Beats);
    ASSERT_EQ(click.has_value(), c.Click != TClick::None) << c.Step << " of " << c.Beats;
    if (!click) continue;
    EXPECT_EQ(click->Accent, c.Click == TClick::Bar) << c.Step << " of " << c.Beats;
    (click->Accent ? bar : beat) = click;
  }
  // The accent is heard above the other beats, and both are notes to play.
  ASSERT_TRUE(bar && beat);
  EXPECT_GT(bar->Velocity, beat->Velocity);
  EXPECT_NE(bar->Note, beat->Note);
  for (const TMetronomeClick& click : {*bar, *beat}) {
    EXPECT_GT(click.Velocity, 0);
    EXPECT_LE(click.Velocity, 127);
    EXPECT_GE(click.Note, 0);
    EXPECT_LE(click.Note, 127);
  }
}

}  // namespace
