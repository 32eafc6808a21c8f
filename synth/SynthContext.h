#pragma once
// What every synthesizer of a process shares: the FluidSynth library, its log
// filter and the loaded sound fonts. The program's entry (a tool's, a test's)
// makes one before its first synthesizer and lets it go after the last, so
// neither can end while a synthesizer or an audio driver still uses it.
// Making one loads nothing: the library is loaded by the first synthesizer.

#include "audio/FluidLog.h"
#include "audio/FluidSynthLibrary.h"
#include "synth/SoundFont.h"

struct TSynthContext {
  TSynthContext() : TSynthContext(SystemFluidSynth()) {}
  // With another library than the system's FluidSynth, which outlives it.
  explicit TSynthContext(TFluidSynthLibrary& library) : Library(library) {}

  TFluidSynthLibrary& Library;
  TFluidLog Log;
  TSoundFontRegistry Fonts;
};
