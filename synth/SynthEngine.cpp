#include "synth/SynthEngine.h"

#include <fluidsynth.h>

#include "audio/FluidLog.h"
#include "audio/FluidSynthLibrary.h"
#include "synth/SoundFont.h"
#include "synth/SynthContext.h"
#include "synth/SynthMessage.h"

std::unique_ptr<TSynthEngine> TSynthEngine::Create(TSynthContext& context,
                                                   const std::string& soundFont, double sampleRate,
                                                   TFailure& failure, std::string* fontReason) {
  failure = TFailure::NoSynthesizer;
  std::string libraryError;
  const TFluidSynthApi* fluid = context.Library.Load(libraryError);
  if (fluid == nullptr) {
    if (fontReason != nullptr) *fontReason = libraryError;
    return nullptr;
  }
  std::unique_ptr<TSynthEngine> engine(new TSynthEngine(context));
  engine->FFluid = fluid;
  engine->FSettings = fluid->NewSettings();
  if (engine->FSettings == nullptr) return nullptr;
  fluid->SettingsSetNum(engine->FSettings, "synth.sample-rate", sampleRate);
  engine->FSampleRate = sampleRate;
  // No thread of FluidSynth's own: the caller's thread renders.
  fluid->SettingsSetInt(engine->FSettings, "synth.cpu-cores", 1);
  // Every channel's chorus send is 0 (the program's controller set-up), so
  // the chorus unit would only cost time.
  fluid->SettingsSetInt(engine->FSettings, "synth.chorus.active", 0);
  // All samples in memory at the load: a font shared between synthesizers
  // then owes nothing to the one that loaded it.
  fluid->SettingsSetInt(engine->FSettings, "synth.dynamic-sample-loading", 0);
  fluid->SettingsGetNum(engine->FSettings, "synth.gain", &engine->FBaseGain);
  engine->FSynth = fluid->NewSynth(engine->FSettings);
  if (engine->FSynth == nullptr) return nullptr;
  if (soundFont.empty()) {
    engine->FWaitingQuiet =
        std::make_unique<FluidLogQuiet>(context.Log, FluidLogQuiet::TLevel::WarningsAndBelow);
    failure = TFailure::None;
    return engine;
  }
  engine->FFont = context.Fonts.Attach(*fluid, engine->FSynth, soundFont, fontReason);
  if (engine->FFont == nullptr) {
    failure = TFailure::NoSoundFont;
    return nullptr;
  }
  failure = TFailure::None;
  return engine;
}

TSynthEngine::~TSynthEngine() {
  {
    // A font given back leaves its programs missing: nothing to warn about here.
    const FluidLogQuiet quiet(FContext.Log, FluidLogQuiet::TLevel::WarningsAndBelow);
    FFont.reset();  // before the synthesizer, which may have to delete it
  }
  if (FSynth != nullptr) FFluid->DeleteSynth(FSynth);
  if (FSettings != nullptr) FFluid->DeleteSettings(FSettings);
}

bool TSynthEngine::TakeSoundFontOf(const TSynthEngine& loaded) {
  if (loaded.FFont == nullptr) return false;
  // The loaded engine holds the font, so this finds the copy in memory.
  std::unique_ptr<SoundFontUse> use = FContext.Fonts.Attach(*FFluid, FSynth, loaded.FFont->Path());
  if (use == nullptr) return false;
  FFont = std::move(use);
  // Program changes sent before the font came are kept by number: now they sound.
  FFluid->SynthProgramReset(FSynth);
  FWaitingQuiet.reset();
  return true;
}

void TSynthEngine::SetSampleRate(double sampleRate) {
  if (sampleRate == FSampleRate) return;
  // Deprecated as a change while sound plays is heard. Safe here: it is
  // called only before an output starts, when nothing sounds (any voice left
  // is cut), and unlike a new synthesizer it keeps the font (which an early
  // load may be handing over at this moment) and every channel's state.
  FFluid->SynthSetSampleRate(FSynth, static_cast<float>(sampleRate));
  FSampleRate = sampleRate;
}

void TSynthEngine::PowerOn() {
  FFluid->SynthSystemReset(FSynth);
  SetGain(FBaseGain);
}

void TSynthEngine::SetGain(double gain) { FFluid->SynthSetGain(FSynth, static_cast<float>(gain)); }

void TSynthEngine::Apply(std::uint32_t message) { ApplySynthMessage(*FFluid, FSynth, message); }

void TSynthEngine::Write(float* left, float* right, int offset, int frames) {
  FFluid->SynthWriteFloat(FSynth, frames, left, offset, 1, right, offset, 1);
}

void TSynthEngine::WriteInterleaved16(std::int16_t* frames, int count) {
  FFluid->SynthWriteS16(FSynth, count, frames, 0, 2, frames, 1, 2);
}

bool TSynthEngine::SysEx(const std::uint8_t* body, std::size_t length) {
  int handled = 0;
  return FFluid->SynthSysex(FSynth, reinterpret_cast<const char*>(body), static_cast<int>(length),
                           nullptr, nullptr, &handled, 0) == FLUID_OK;
}

void TSynthEngine::ReleaseAll() {
  for (int channel = 0; channel < kSynthChannels; ++channel) {
    FFluid->SynthCc(FSynth, channel, 64, 0);  // sustain
    FFluid->SynthCc(FSynth, channel, 66, 0);  // sostenuto
  }
  FFluid->SynthAllNotesOff(FSynth, -1);
}

void TSynthEngine::Silence() { FFluid->SynthAllSoundsOff(FSynth, -1); }

int TSynthEngine::ActiveVoices() const { return FFluid->SynthGetActiveVoiceCount(FSynth); }

bool TSynthEngine::ChannelState(int channel, TSynthChannelState& state) const {
  if (channel < 0 || channel >= kSynthChannels) return false;
  int soundFontId = 0;
  int bank = 0;
  int program = 0;
  if (FFluid->SynthGetProgram(FSynth, channel, &soundFontId, &bank, &program) != FLUID_OK)
    return false;
  int volume = 0;
  FFluid->SynthGetCc(FSynth, channel, 7, &volume);
  state.Program = program;
  state.Bank = bank;
  state.Volume = volume;
  state.FineTuneCents = FFluid->SynthGetGen(FSynth, channel, GEN_FINETUNE);
  return true;
}
