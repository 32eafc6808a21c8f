#include "synth/SynthEngine.h"

#include <fluidsynth.h>

#include "audio/FluidLog.h"
#include "synth/SoundFont.h"
#include "synth/SynthContext.h"
#include "synth/SynthMessage.h"

std::unique_ptr<SynthEngine> SynthEngine::Create(TSynthContext& context,
                                                 const std::string& sound_font, double sample_rate,
                                                 Failure& failure, std::string* font_reason) {
  failure = Failure::NoSynthesizer;
  std::unique_ptr<SynthEngine> engine(new SynthEngine(context));
  engine->settings_ = new_fluid_settings();
  if (engine->settings_ == nullptr) return nullptr;
  fluid_settings_setnum(engine->settings_, "synth.sample-rate", sample_rate);
  engine->sample_rate_ = sample_rate;
  // No thread of FluidSynth's own: the caller's thread renders.
  fluid_settings_setint(engine->settings_, "synth.cpu-cores", 1);
  // Every channel's chorus send is 0 (the program's controller set-up), so
  // the chorus unit would only cost time.
  fluid_settings_setint(engine->settings_, "synth.chorus.active", 0);
  // All samples in memory at the load: a font shared between synthesizers
  // then owes nothing to the one that loaded it.
  fluid_settings_setint(engine->settings_, "synth.dynamic-sample-loading", 0);
  fluid_settings_getnum(engine->settings_, "synth.gain", &engine->base_gain_);
  engine->synth_ = new_fluid_synth(engine->settings_);
  if (engine->synth_ == nullptr) return nullptr;
  if (sound_font.empty()) {
    engine->waiting_quiet_ =
        std::make_unique<FluidLogQuiet>(context.Log, FluidLogQuiet::Level::WarningsAndBelow);
    failure = Failure::None;
    return engine;
  }
  engine->font_ = context.Fonts.Attach(engine->synth_, sound_font, font_reason);
  if (engine->font_ == nullptr) {
    failure = Failure::NoSoundFont;
    return nullptr;
  }
  failure = Failure::None;
  return engine;
}

SynthEngine::~SynthEngine() {
  {
    // A font given back leaves its programs missing: nothing to warn about here.
    const FluidLogQuiet quiet(context_.Log, FluidLogQuiet::Level::WarningsAndBelow);
    font_.reset();  // before the synthesizer, which may have to delete it
  }
  if (synth_ != nullptr) delete_fluid_synth(synth_);
  if (settings_ != nullptr) delete_fluid_settings(settings_);
}

bool SynthEngine::TakeSoundFontOf(const SynthEngine& loaded) {
  if (loaded.font_ == nullptr) return false;
  // The loaded engine holds the font, so this finds the copy in memory.
  std::unique_ptr<SoundFontUse> use = context_.Fonts.Attach(synth_, loaded.font_->Path());
  if (use == nullptr) return false;
  font_ = std::move(use);
  // Program changes sent before the font came are kept by number: now they sound.
  fluid_synth_program_reset(synth_);
  waiting_quiet_.reset();
  return true;
}

void SynthEngine::SetSampleRate(double sample_rate) {
  if (sample_rate == sample_rate_) return;
    // Deprecated as a change while sound plays is heard. Safe here: it is
    // called only before an output starts, when nothing sounds (any voice left
    // is cut), and unlike a new synthesizer it keeps the font (which an early
    // load may be handing over at this moment) and every channel's state.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  fluid_synth_set_sample_rate(synth_, static_cast<float>(sample_rate));
#pragma GCC diagnostic pop
  sample_rate_ = sample_rate;
}

void SynthEngine::PowerOn() {
  fluid_synth_system_reset(synth_);
  SetGain(base_gain_);
}

void SynthEngine::SetGain(double gain) { fluid_synth_set_gain(synth_, static_cast<float>(gain)); }

void SynthEngine::Apply(std::uint32_t message) { ApplySynthMessage(synth_, message); }

void SynthEngine::Write(float* left, float* right, int offset, int frames) {
  fluid_synth_write_float(synth_, frames, left, offset, 1, right, offset, 1);
}

void SynthEngine::WriteInterleaved16(std::int16_t* frames, int count) {
  fluid_synth_write_s16(synth_, count, frames, 0, 2, frames, 1, 2);
}

bool SynthEngine::SysEx(const std::uint8_t* body, std::size_t length) {
  int handled = 0;
  return fluid_synth_sysex(synth_, reinterpret_cast<const char*>(body), static_cast<int>(length),
                           nullptr, nullptr, &handled, 0) == FLUID_OK;
}

void SynthEngine::ReleaseAll() {
  for (int channel = 0; channel < kSynthChannels; ++channel) {
    fluid_synth_cc(synth_, channel, 64, 0);  // sustain
    fluid_synth_cc(synth_, channel, 66, 0);  // sostenuto
  }
  fluid_synth_all_notes_off(synth_, -1);
}

void SynthEngine::Silence() { fluid_synth_all_sounds_off(synth_, -1); }

int SynthEngine::ActiveVoices() const { return fluid_synth_get_active_voice_count(synth_); }

bool SynthEngine::ChannelState(int channel, SynthChannelState& state) const {
  if (channel < 0 || channel >= kSynthChannels) return false;
  int sound_font_id = 0;
  int bank = 0;
  int program = 0;
  if (fluid_synth_get_program(synth_, channel, &sound_font_id, &bank, &program) != FLUID_OK)
    return false;
  int volume = 0;
  fluid_synth_get_cc(synth_, channel, 7, &volume);
  state.Program = program;
  state.Bank = bank;
  state.Volume = volume;
  state.FineTuneCents = fluid_synth_get_gen(synth_, channel, GEN_FINETUNE);
  return true;
}
