#pragma once
// The style the heard-timing harnesses play: a clave (short and sharp, so
// onsets never blur) on every sixteenth of a 4/4 bar, every other part silent.

#include "styles/Presets.h"

inline constexpr int kClave = 75;

inline TAccompStyleType ClaveStyle() {
  TAccompStyleType style = BlankStyle();
  style.BeatsPerBar = 4;
  TDrumStyleType& drums = style.Main.Percuss;
  drums.Beats = 4;
  drums.TwoBars = 0;
  drums.Tracks[0].Enabled = 1;
  drums.Tracks[0].Note = kClave;
  drums.Tracks[0].Volume = 9;
  for (int step = 0; step < 16; ++step) drums.Tracks[0].Play[step] = 1;
  style.Main.PercussVolume = 9;
  style.Main.ChordVolume = 0;
  style.Main.ArpeggioVolume = 0;
  style.Main.BassVolume = 0;
  return style;
}
