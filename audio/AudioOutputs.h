#pragma once
// The audio outputs the synthesizer can open, by name: "pulseaudio" and
// "jack" (our own stream and client) and FluidSynth's drivers "alsa" and "sdl2".

#include "audio/AudioOutput.h"

class TFluidLog;

// FluidSynth's drivers keep their probing out of log, which must outlive
// every output opened through the table.
TAudioOutputTable SystemAudioOutputs(TFluidLog& log);
