/*
 * Picks the click for a step: none between beats, the accented bar click on each bar's first beat,
 * the plain beat click otherwise.
 */
#include "engine/MetronomeClick.h"

#include "engine/AutoAccomp.h"

namespace {

constexpr int kStepsPerBeat = 4;
constexpr TMetronomeClick kBarClick{84, 120, true};
constexpr TMetronomeClick kBeatClick{77, 90, false};

static_assert(kMetronomeChannel != PercussChannel && kMetronomeChannel != ChordChannel &&
              kMetronomeChannel != ArpeggioChannel && kMetronomeChannel != BassChannel);

}  // namespace

std::optional<TMetronomeClick> MetronomeClickAt(int step, int beats) {
  if (beats <= 0 || step < 0 || step % kStepsPerBeat != 0) return std::nullopt;
  // With 3 beats, step 12 is 0 mod 12 and gets the bar click; step 4 gets the beat click.
  return step % (beats * kStepsPerBeat) == 0 ? kBarClick : kBeatClick;
}
