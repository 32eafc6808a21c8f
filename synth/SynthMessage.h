#pragma once
// One short MIDI message played on a FluidSynth synthesizer: what the
// synthesizer device does live and the offline renderer does ahead of time.

#include <cstdint>

typedef struct _fluid_synth_t fluid_synth_t;
struct TFluidSynthApi;

// status | data1 << 8 | data2 << 16; system messages change nothing.
void ApplySynthMessage(const TFluidSynthApi& fluid, fluid_synth_t* synth, std::uint32_t message);

// A note-on that starts a note: velocity 0 is a note-off.
inline bool IsNoteOn(std::uint32_t message) {
  return (message & 0xF0) == 0x90 && ((message >> 16) & 0x7F) != 0;
}
