#include "audio/FluidSynthOutput.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fluidsynth.h>

#include <algorithm>
#include <cstdint>

#include "audio/FluidLog.h"

namespace {

constexpr std::uint32_t kSdlInitAudio = 0x10;  // SDL_INIT_AUDIO

// FluidSynth's SDL2 driver only opens when the program has started SDL's
// audio subsystem. SDL is already in the process through FluidSynth, so it
// is reached by symbol rather than by linking it a second time.
bool StartSdlAudio() {
  using InitFn = int (*)(std::uint32_t);
  auto init = reinterpret_cast<InitFn>(dlsym(RTLD_DEFAULT, "SDL_InitSubSystem"));
  return init != nullptr && init(kSdlInitAudio) == 0;
}

void StopSdlAudio() {
  using QuitFn = void (*)(std::uint32_t);
  auto quit = reinterpret_cast<QuitFn>(dlsym(RTLD_DEFAULT, "SDL_QuitSubSystem"));
  if (quit != nullptr) quit(kSdlInitAudio);
}

void DiscardAlsaError(const char*, int, const char*, int, const char*, ...) {}

// A driver without a server or a card says so at length, and trying the
// next one is the normal case: the synthesizer reports the outcome itself.
class QuietProbe {
 public:
  explicit QuietProbe(TFluidLog& log) : fluid_(log, FluidLogQuiet::Level::All) {
    snd_lib_error_set_handler(DiscardAlsaError);
  }
  ~QuietProbe() { snd_lib_error_set_handler(nullptr); }
  QuietProbe(const QuietProbe&) = delete;
  QuietProbe& operator=(const QuietProbe&) = delete;

 private:
  const FluidLogQuiet fluid_;
};

class FluidSynthOutput final : public AudioOutput {
 public:
  explicit FluidSynthOutput(RenderFn render) : render_(std::move(render)) {}
  ~FluidSynthOutput() override {
    if (driver_ != nullptr) delete_fluid_audio_driver(driver_);
    if (sdl_started_) StopSdlAudio();
    if (settings_ != nullptr) delete_fluid_settings(settings_);
  }
  bool Failed() const override { return false; }
  // Taken as asked for: the drivers give this callback no other.
  double SampleRate() const override { return rate_; }

  bool Open(TFluidLog& log, const std::string& name, const AudioFormat& format) {
    settings_ = new_fluid_settings();
    if (settings_ == nullptr) return false;
    rate_ = format.SampleRate;
    fluid_settings_setnum(settings_, "synth.sample-rate", format.SampleRate);
    fluid_settings_setint(settings_, "audio.period-size", format.BlockFrames);
    fluid_settings_setint(settings_, "audio.periods", format.Periods);
    // A driver this FluidSynth was built without is skipped, not defaulted.
    if (fluid_settings_setstr(settings_, "audio.driver", name.c_str()) != FLUID_OK) return false;
    const bool sdl = name == "sdl2";
    if (sdl && !StartSdlAudio()) return false;
    sdl_started_ = sdl;
    const QuietProbe quiet(log);
    driver_ = new_fluid_audio_driver2(settings_, Callback, this);
    return driver_ != nullptr;
  }

 private:
  static int Callback(void* data, int len, int nfx, float* fx[], int nout, float* out[]) {
    for (int i = 0; i < nfx; ++i)
      if (fx != nullptr && fx[i] != nullptr) std::fill_n(fx[i], len, 0.0f);
    for (int i = 2; i < nout; ++i) std::fill_n(out[i], len, 0.0f);
    if (nout < 2) return FLUID_FAILED;
    static_cast<FluidSynthOutput*>(data)->render_(out[0], out[1], len, {});
    return FLUID_OK;
  }

  const RenderFn render_;
  fluid_settings_t* settings_ = nullptr;
  fluid_audio_driver_t* driver_ = nullptr;
  bool sdl_started_ = false;
  double rate_ = 0.0;
};

}  // namespace

std::unique_ptr<AudioOutput> OpenFluidSynthOutput(TFluidLog& log, const std::string& name,
                                                  const AudioFormat& format,
                                                  AudioOutput::RenderFn render) {
  auto output = std::make_unique<FluidSynthOutput>(std::move(render));
  if (!output->Open(log, name, format)) return nullptr;
  return output;
}
