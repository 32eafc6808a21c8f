#pragma once
// The audio outputs the synthesizer can open, by name: "pulseaudio" (our own
// stream) and FluidSynth's drivers "alsa", "jack" and "sdl2".

#include "midi/AudioOutput.h"

const AudioOutputTable& SystemAudioOutputs();
