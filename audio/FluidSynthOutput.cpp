#include "audio/FluidSynthOutput.h"

#include <alsa/asoundlib.h>
#include <fluidsynth.h>

#include <algorithm>
#include <cstdint>

#include "audio/FluidLog.h"
#include "audio/FluidSynthLibrary.h"

namespace {

constexpr std::uint32_t kSdlInitAudio = 0x10;  // SDL_INIT_AUDIO

// FluidSynth's SDL2 driver only opens when the program has started SDL's
// audio subsystem. SDL came into the process with FluidSynth, so it is
// reached through that library rather than by linking it a second time.
bool StartSdlAudio() {
  using TInitFn = int (*)(std::uint32_t);
  auto init = reinterpret_cast<TInitFn>(SystemFluidSynth().FindSymbol("SDL_InitSubSystem"));
  return init != nullptr && init(kSdlInitAudio) == 0;
}

void StopSdlAudio() {
  using TQuitFn = void (*)(std::uint32_t);
  auto quit = reinterpret_cast<TQuitFn>(SystemFluidSynth().FindSymbol("SDL_QuitSubSystem"));
  if (quit != nullptr) quit(kSdlInitAudio);
}

void DiscardAlsaError(const char*, int, const char*, int, const char*, ...) {}

// A driver without a server or a card says so at length, and trying the
// next one is the normal case: the synthesizer reports the outcome itself.
class TQuietProbe {
 public:
  explicit TQuietProbe(TFluidLog& log) : FFluid(log, FluidLogQuiet::TLevel::All) {
    snd_lib_error_set_handler(DiscardAlsaError);
  }
  ~TQuietProbe() { snd_lib_error_set_handler(nullptr); }
  TQuietProbe(const TQuietProbe&) = delete;
  TQuietProbe& operator=(const TQuietProbe&) = delete;

 private:
  const FluidLogQuiet FFluid;
};

class TFluidSynthOutput final : public TAudioOutput {
 public:
  explicit TFluidSynthOutput(TRenderFn render) : FRender(std::move(render)) {}
  ~TFluidSynthOutput() override {
    if (FDriver != nullptr) FFluid->DeleteAudioDriver(FDriver);
    if (FSdlStarted) StopSdlAudio();
    if (FSettings != nullptr) FFluid->DeleteSettings(FSettings);
  }
  bool Failed() const override { return false; }
  // Taken as asked for: the drivers give this callback no other.
  double SampleRate() const override { return FRate; }

  bool Open(TFluidLog& log, const std::string& name, const TAudioFormat& format) {
    std::string error;
    FFluid = SystemFluidSynth().Load(error);
    if (FFluid == nullptr) return false;
    FSettings = FFluid->NewSettings();
    if (FSettings == nullptr) return false;
    FRate = format.SampleRate;
    FFluid->SettingsSetNum(FSettings, "synth.sample-rate", format.SampleRate);
    FFluid->SettingsSetInt(FSettings, "audio.period-size", format.BlockFrames);
    FFluid->SettingsSetInt(FSettings, "audio.periods", format.Periods);
    // A driver this FluidSynth was built without is skipped, not defaulted.
    if (FFluid->SettingsSetStr(FSettings, "audio.driver", name.c_str()) != FLUID_OK) return false;
    const bool sdl = name == "sdl2";
    if (sdl && !StartSdlAudio()) return false;
    FSdlStarted = sdl;
    const TQuietProbe quiet(log);
    FDriver = FFluid->NewAudioDriver2(FSettings, Callback, this);
    return FDriver != nullptr;
  }

 private:
  static int Callback(void* data, int len, int nfx, float* fx[], int nout, float* out[]) {
    for (int i = 0; i < nfx; ++i)
      if (fx != nullptr && fx[i] != nullptr) std::fill_n(fx[i], len, 0.0f);
    for (int i = 2; i < nout; ++i) std::fill_n(out[i], len, 0.0f);
    if (nout < 2) return FLUID_FAILED;
    static_cast<TFluidSynthOutput*>(data)->FRender(out[0], out[1], len, {});
    return FLUID_OK;
  }

  const TRenderFn FRender;
  const TFluidSynthApi* FFluid = nullptr;
  fluid_settings_t* FSettings = nullptr;
  fluid_audio_driver_t* FDriver = nullptr;
  bool FSdlStarted = false;
  double FRate = 0.0;
};

}  // namespace

std::unique_ptr<TAudioOutput> OpenFluidSynthOutput(TFluidLog& log, const std::string& name,
                                                   const TAudioFormat& format,
                                                   TAudioOutput::TRenderFn render) {
  auto output = std::make_unique<TFluidSynthOutput>(std::move(render));
  if (!output->Open(log, name, format)) return nullptr;
  return output;
}
