#pragma once
// The machine's MIDI input, as the program listens: our port on the ALSA
// sequencer where the machine has one, and on JACK where a server runs
// (PipeWire's included; none is ever started for us), each source's id
// prefixed by its back end. Our port is never offered as an output. Any
// thread; the opens take a few to some tens of milliseconds.

#include <memory>
#include <string>

#include "midiin/MidiInput.h"

inline constexpr const char* kAlsaSeqSourcePrefix = "alsa:";
inline constexpr const char* kJackSourcePrefix = "jack:";

// Not yet started; nullptr when neither back end is there, with why each is
// not in `missing` (one line each).
std::unique_ptr<TMidiInput> OpenSystemMidiInput(std::string& missing);
