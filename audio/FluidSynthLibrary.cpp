/*
 * Opens FluidSynth by soname at run time with dlopen and fills TFluidSynthApi from its symbols.
 * Load runs LoadOnce through call_once, so every later call, from any thread, gets the same table
 * or the same error. The handle is kept and the log filter installed only when every function
 * resolves; otherwise the library is closed and the table emptied. FindSymbol reaches further
 * symbols through the kept handle, and SystemFluidSynth holds the single instance for the process.
 */
#include "audio/FluidSynthLibrary.h"

#include <dlfcn.h>

#include "audio/FluidLog.h"

namespace {

// Only the first missing name is recorded, so the error names one function.
template <typename TFn>
bool Resolve(void* library, const char* name, TFn& function, std::string& missing) {
  function = reinterpret_cast<TFn>(dlsym(library, name));
  if (function != nullptr) return true;
  if (missing.empty()) missing = name;
  return false;
}

bool ResolveAll(void* library, TFluidSynthApi& api, std::string& missing) {
  bool all = true;
  auto take = [&](const char* name, auto& function) {
    // Resolve is evaluated before the &&, so every name is still looked up after one fails, and
    // all ends false if any did.
    all = Resolve(library, name, function, missing) && all;
  };
  take("new_fluid_settings", api.NewSettings);
  take("delete_fluid_settings", api.DeleteSettings);
  take("fluid_settings_setint", api.SettingsSetInt);
  take("fluid_settings_setnum", api.SettingsSetNum);
  take("fluid_settings_setstr", api.SettingsSetStr);
  take("fluid_settings_getnum", api.SettingsGetNum);
  take("fluid_set_log_function", api.SetLogFunction);
  take("fluid_default_log_function", api.DefaultLogFunction);
  take("new_fluid_audio_driver2", api.NewAudioDriver2);
  take("delete_fluid_audio_driver", api.DeleteAudioDriver);
  take("new_fluid_synth", api.NewSynth);
  take("delete_fluid_synth", api.DeleteSynth);
  take("fluid_synth_sfload", api.SynthSfLoad);
  take("fluid_synth_get_sfont_by_id", api.SynthGetSfontById);
  take("fluid_synth_add_sfont", api.SynthAddSfont);
  take("fluid_synth_remove_sfont", api.SynthRemoveSfont);
  take("fluid_synth_program_reset", api.SynthProgramReset);
  take("fluid_synth_set_sample_rate", api.SynthSetSampleRate);
  take("fluid_synth_system_reset", api.SynthSystemReset);
  take("fluid_synth_set_gain", api.SynthSetGain);
  take("fluid_synth_write_float", api.SynthWriteFloat);
  take("fluid_synth_write_s16", api.SynthWriteS16);
  take("fluid_synth_sysex", api.SynthSysex);
  take("fluid_synth_noteon", api.SynthNoteOn);
  take("fluid_synth_noteoff", api.SynthNoteOff);
  take("fluid_synth_key_pressure", api.SynthKeyPressure);
  take("fluid_synth_cc", api.SynthCc);
  take("fluid_synth_program_change", api.SynthProgramChange);
  take("fluid_synth_channel_pressure", api.SynthChannelPressure);
  take("fluid_synth_pitch_bend", api.SynthPitchBend);
  take("fluid_synth_all_notes_off", api.SynthAllNotesOff);
  take("fluid_synth_all_sounds_off", api.SynthAllSoundsOff);
  take("fluid_synth_get_active_voice_count", api.SynthGetActiveVoiceCount);
  take("fluid_synth_get_program", api.SynthGetProgram);
  take("fluid_synth_get_cc", api.SynthGetCc);
  take("fluid_synth_get_gen", api.SynthGetGen);
  return all;
}

}  // namespace

TFluidSynthLibrary::TFluidSynthLibrary(std::string soname) : FSoname(std::move(soname)) {}

const TFluidSynthApi* TFluidSynthLibrary::Load(std::string& error) {
  std::call_once(FOnce, [this] { LoadOnce(); });
  if (FHandle == nullptr) {
    error = FError;
    return nullptr;
  }
  return &FApi;
}

void TFluidSynthLibrary::LoadOnce() {
  // RTLD_LOCAL keeps its symbols, and those of the libraries it brings, out of the global
  // namespace, which is why FindSymbol searches through this handle.
  void* library = dlopen(FSoname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* said = dlerror();
    // dlerror may return null, in which case the message is built from the soname.
    FError = said != nullptr ? said : FSoname + ": cannot be loaded";
    return;
  }
  std::string missing;
  if (!ResolveAll(library, FApi, missing)) {
    FError = FSoname + " has no function " + missing;
    // Emptied so that no pointer into the closed library remains.
    FApi = {};
    dlclose(library);
    return;
  }
  // Its log goes through ours from its first message on.
  InstallFluidLogFilter(FApi);
  // Set last, so a non-null FHandle means the whole table resolved and the log filter is
  // installed.
  FHandle = library;
}

void* TFluidSynthLibrary::FindSymbol(const char* name) {
  std::string error;
  if (Load(error) == nullptr) return nullptr;
  return dlsym(FHandle, name);
}

TFluidSynthLibrary& SystemFluidSynth() {
  // A function-local static, made on the first call; C++ makes that construction thread-safe.
  static TFluidSynthLibrary library(VELMORA_FLUIDSYNTH_SONAME);
  return library;
}
