#pragma once
// FluidSynth, loaded when the first synthesizer or driver needs it: linked,
// it and the forty libraries it brings would be loaded at every start of the
// program, before the window, whether a synthesizer is ever played or not.

#include <fluidsynth.h>

#include <mutex>
#include <string>

// The functions of FluidSynth the program calls, resolved from the library.
struct TFluidSynthApi {
  decltype(&::new_fluid_settings) NewSettings = nullptr;
  decltype(&::delete_fluid_settings) DeleteSettings = nullptr;
  decltype(&::fluid_settings_setint) SettingsSetInt = nullptr;
  decltype(&::fluid_settings_setnum) SettingsSetNum = nullptr;
  decltype(&::fluid_settings_setstr) SettingsSetStr = nullptr;
  decltype(&::fluid_settings_getnum) SettingsGetNum = nullptr;
  decltype(&::fluid_set_log_function) SetLogFunction = nullptr;
  decltype(&::fluid_default_log_function) DefaultLogFunction = nullptr;
  decltype(&::new_fluid_audio_driver2) NewAudioDriver2 = nullptr;
  decltype(&::delete_fluid_audio_driver) DeleteAudioDriver = nullptr;
  decltype(&::new_fluid_synth) NewSynth = nullptr;
  decltype(&::delete_fluid_synth) DeleteSynth = nullptr;
  decltype(&::fluid_synth_sfload) SynthSfLoad = nullptr;
  decltype(&::fluid_synth_get_sfont_by_id) SynthGetSfontById = nullptr;
  decltype(&::fluid_synth_add_sfont) SynthAddSfont = nullptr;
  decltype(&::fluid_synth_remove_sfont) SynthRemoveSfont = nullptr;
  decltype(&::fluid_synth_program_reset) SynthProgramReset = nullptr;
  // Deprecated as a change while sound plays; see TSynthEngine::SetSampleRate.
  void (*SynthSetSampleRate)(fluid_synth_t*, float) = nullptr;
  decltype(&::fluid_synth_system_reset) SynthSystemReset = nullptr;
  decltype(&::fluid_synth_set_gain) SynthSetGain = nullptr;
  decltype(&::fluid_synth_write_float) SynthWriteFloat = nullptr;
  decltype(&::fluid_synth_write_s16) SynthWriteS16 = nullptr;
  decltype(&::fluid_synth_sysex) SynthSysex = nullptr;
  decltype(&::fluid_synth_noteon) SynthNoteOn = nullptr;
  decltype(&::fluid_synth_noteoff) SynthNoteOff = nullptr;
  decltype(&::fluid_synth_key_pressure) SynthKeyPressure = nullptr;
  decltype(&::fluid_synth_cc) SynthCc = nullptr;
  decltype(&::fluid_synth_program_change) SynthProgramChange = nullptr;
  decltype(&::fluid_synth_channel_pressure) SynthChannelPressure = nullptr;
  decltype(&::fluid_synth_pitch_bend) SynthPitchBend = nullptr;
  decltype(&::fluid_synth_all_notes_off) SynthAllNotesOff = nullptr;
  decltype(&::fluid_synth_all_sounds_off) SynthAllSoundsOff = nullptr;
  decltype(&::fluid_synth_get_active_voice_count) SynthGetActiveVoiceCount = nullptr;
  decltype(&::fluid_synth_get_program) SynthGetProgram = nullptr;
  decltype(&::fluid_synth_get_cc) SynthGetCc = nullptr;
  decltype(&::fluid_synth_get_gen) SynthGetGen = nullptr;
};

// One shared library that should be FluidSynth, loaded once, by the first
// Load from any thread, and kept to the end of the process (its threads and
// log function may outlive any one user).
class TFluidSynthLibrary {
 public:
  explicit TFluidSynthLibrary(std::string soname);
  TFluidSynthLibrary(const TFluidSynthLibrary&) = delete;
  TFluidSynthLibrary& operator=(const TFluidSynthLibrary&) = delete;

  // Its functions, loading it first if need be; nullptr, and why in error
  // (the library missing, a function missing), when it does not load.
  // A library that failed once is not tried again.
  const TFluidSynthApi* Load(std::string& error);

  const std::string& Soname() const { return FSoname; }
  // A symbol of the loaded library or of the libraries it brought with it
  // (which are not visible to the rest of the process); nullptr before a
  // Load succeeded.
  void* FindSymbol(const char* name);

 private:
  void LoadOnce();

  const std::string FSoname;
  std::once_flag FOnce;
  TFluidSynthApi FApi;
  void* FHandle = nullptr;  // written by the one load only
  std::string FError;
};

// The FluidSynth the program was built against, by its soname.
TFluidSynthLibrary& SystemFluidSynth();
