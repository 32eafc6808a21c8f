#pragma once
// The click heard while a take is recorded: one on each beat, the first of
// the bar accented. It goes to the output alone, on a channel of its own, so
// it is never part of the pattern, the MIDI export or the audio export.

#include <optional>

// The channel (counted from 0) and the General MIDI program of the click:
// a channel none of the engine's parts plays on, and a wood block, which cuts
// through drums without sounding like one of them.
inline constexpr int kMetronomeChannel = 15;
inline constexpr int kMetronomeProgram = 115;

struct TMetronomeClick {
  int Note = 0;
  int Velocity = 0;
  bool Accent = false;

  bool operator==(const TMetronomeClick&) const = default;
};

// The click of step Step (counted from the pattern's first) of a pattern of
// Beats beats to the bar; none between beats, or when the time signature is
// None (Beats 0).
std::optional<TMetronomeClick> MetronomeClickAt(int step, int beats);
