#pragma once
// The device layer the program plays through: the machine's real outputs.

#include <string>

#include "midi/ComposedMidiDevices.h"

class SynthDevice;

// Process-wide; created on first use and kept until exit: device 0 the
// built-in synthesizer (when a GM sound font is installed), then the ALSA
// sequencer's output ports. The synthesizer loads its font in the background.
MidiDeviceLayer& SystemMidiDevices();
// The built-in synthesizer of SystemMidiDevices(), made with it.
SynthDevice* SystemSynthDevice();
// The sound font file the built-in synthesizer starts with ("" = the default
// search); only a call before the first SystemMidiDevices() counts.
void SetSystemSoundFont(const std::string& path);
