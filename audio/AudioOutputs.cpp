#include "audio/AudioOutputs.h"

#include "audio/FluidSynthOutput.h"
#include "audio/JackOutput.h"
#include "audio/PulseAudioOutput.h"

namespace {

NamedAudioOutput FluidSynthDriver(const char* name) {
  return {name, [name](const AudioFormat& format, AudioOutput::RenderFn render) {
            return OpenFluidSynthOutput(name, format, std::move(render));
          }};
}

}  // namespace

const AudioOutputTable& SystemAudioOutputs() {
  static const AudioOutputTable outputs{{"pulseaudio", OpenPulseAudioOutput},
                                        FluidSynthDriver("alsa"),
                                        {"jack", OpenJackOutput},
                                        FluidSynthDriver("sdl2")};
  return outputs;
}
