#include "synth/SynthMessage.h"

#include "audio/FluidSynthLibrary.h"

void ApplySynthMessage(const TFluidSynthApi& fluid, fluid_synth_t* synth, std::uint32_t message) {
  const int status = message & 0xFF;
  const int data1 = (message >> 8) & 0x7F;
  const int data2 = (message >> 16) & 0x7F;
  const int channel = status & 0x0F;
  // FluidSynth answers "failed" for harmless cases (a note-off for a note that
  // does not sound), so its results say nothing about the device.
  switch (status & 0xF0) {
    case 0x80:
      fluid.SynthNoteOff(synth, channel, data1);
      break;
    case 0x90:
      fluid.SynthNoteOn(synth, channel, data1, data2);  // velocity 0 is a note-off
      break;
    case 0xA0:
      fluid.SynthKeyPressure(synth, channel, data1, data2);
      break;
    case 0xB0:
      fluid.SynthCc(synth, channel, data1, data2);  // includes RPN data entry
      break;
    case 0xC0:
      fluid.SynthProgramChange(synth, channel, data1);
      break;
    case 0xD0:
      fluid.SynthChannelPressure(synth, channel, data1);
      break;
    case 0xE0:
      fluid.SynthPitchBend(synth, channel, data1 | data2 << 7);
      break;
    default:
      break;  // system common and real-time: nothing a synthesizer keeps
  }
}
