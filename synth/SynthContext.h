#pragma once
// What every synthesizer of a process shares: FluidSynth's log filter and the
// loaded sound fonts. The program's entry (a tool's, a test's) makes one
// before its first synthesizer and lets it go after the last, so neither
// can end while a synthesizer or an audio driver still uses it.

#include "audio/FluidLog.h"
#include "synth/SoundFont.h"

struct TSynthContext {
  TFluidLog Log;
  TSoundFontRegistry Fonts;
};
