#include "synth/SynthMessage.h"

#include <fluidsynth.h>

void ApplySynthMessage(fluid_synth_t* synth, std::uint32_t message) {
  const int status = message & 0xFF;
  const int data1 = (message >> 8) & 0x7F;
  const int data2 = (message >> 16) & 0x7F;
  const int channel = status & 0x0F;
  // FluidSynth answers "failed" for harmless cases (a note-off for a note that
  // does not sound), so its results say nothing about the device.
  switch (status & 0xF0) {
    case 0x80:
      fluid_synth_noteoff(synth, channel, data1);
      break;
    case 0x90:
      fluid_synth_noteon(synth, channel, data1, data2);  // velocity 0 is a note-off
      break;
    case 0xA0:
      fluid_synth_key_pressure(synth, channel, data1, data2);
      break;
    case 0xB0:
      fluid_synth_cc(synth, channel, data1, data2);  // includes RPN data entry
      break;
    case 0xC0:
      fluid_synth_program_change(synth, channel, data1);
      break;
    case 0xD0:
      fluid_synth_channel_pressure(synth, channel, data1);
      break;
    case 0xE0:
      fluid_synth_pitch_bend(synth, channel, data1 | data2 << 7);
      break;
    default:
      break;  // system common and real-time: nothing a synthesizer keeps
  }
}
