#pragma once
// The device layer the program plays through: the machine's real outputs.

#include "midi/MidiDevice.h"

// Process-wide; created on first use and kept until exit.
MidiDeviceLayer& SystemMidiDevices();
