/*
 * Builds the table of named audio outputs in the order listed.
 */
#include "audio/AudioOutputs.h"

#include "audio/FluidSynthOutput.h"
#include "audio/JackOutput.h"
#include "audio/PulseAudioOutput.h"

namespace {

TNamedAudioOutput FluidSynthDriver(TFluidLog& log, const char* name) {
  // Each FluidSynth opener captures log and its name and hands both on to OpenFluidSynthOutput;
  // the name is a string literal, so keeping the pointer is valid.
  return {name, [&log, name](const TAudioFormat& format, TAudioOutput::TRenderFn render) {
            return OpenFluidSynthOutput(log, name, format, std::move(render));
          }};
}

}  // namespace

TAudioOutputTable SystemAudioOutputs(TFluidLog& log) {
  return {{"pulseaudio", OpenPulseAudioOutput},
          FluidSynthDriver(log, "alsa"),
          {"jack", OpenJackOutput},
          FluidSynthDriver(log, "sdl2")};
}
