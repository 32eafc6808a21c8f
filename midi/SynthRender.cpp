/*
 * Renders a list of timed short MIDI messages offline, through FluidSynth, into interleaved 16-bit
 * stereo frames. The constructor resolves the sound font, creates the settings and the synth, and
 * loads the font. Any failure there leaves Fluid null with ErrorText set, and Render then returns
 * false with an empty buffer. Render resets the synth, sizes the buffer for the whole span plus
 * tail, and advances the audio to each message's frame before applying that message.
 */
#include "midi/SynthRender.h"

#include <fluidsynth.h>

#include <algorithm>

#include "midi/SynthDevice.h"
#include "midi/SynthMessage.h"

struct TSynthRender::TFluid {
  fluid_settings_t* Settings = nullptr;
  fluid_synth_t* Synth = nullptr;
  ~TFluid() {
    if (Synth != nullptr) delete_fluid_synth(Synth);
    if (Settings != nullptr) delete_fluid_settings(Settings);
  }
};

// SoundFont comes out "" when the named file is not a usable sound font, or when none of the
// default paths is.
TSynthRender::TSynthRender(const std::string& soundFont, int sampleRate)
    : SoundFont(soundFont.empty() ? FindSoundFont(DefaultSoundFontPaths()) : FindSoundFont({soundFont})),
      Rate(sampleRate) {
  if (SoundFont.empty()) {
    ErrorText = soundFont.empty() ? "no General MIDI sound font found (package timgm6mb-soundfont)"
                                  : "not a usable sound font: " + soundFont;
    return;
  }
  // The partly built synth is moved into Fluid only after every step succeeds; on an early return
  // the unique_ptr runs ~TFluid, which frees whatever was created.
  auto fluid = std::make_unique<TFluid>();
  fluid->Settings = new_fluid_settings();
  if (fluid->Settings == nullptr) {
    ErrorText = "FluidSynth could not start";
    return;
  }
  fluid_settings_setnum(fluid->Settings, "synth.sample-rate", Rate);
  // Rendering is offline: no thread of FluidSynth's own.
  fluid_settings_setint(fluid->Settings, "synth.cpu-cores", 1);
  fluid->Synth = new_fluid_synth(fluid->Settings);
  if (fluid->Synth == nullptr) {
    ErrorText = "FluidSynth could not start";
    return;
  }
  if (fluid_synth_sfload(fluid->Synth, SoundFont.c_str(), 1) == FLUID_FAILED) {
    ErrorText = "could not load the sound font " + SoundFont;
    return;
  }
  Fluid = std::move(fluid);
}

TSynthRender::~TSynthRender() = default;

bool TSynthRender::Render(const std::vector<TTimedMessage>& messages, std::int64_t endMs,
                          std::int64_t tailMs, std::vector<std::int16_t>& frames) {
  frames.clear();
  if (Fluid == nullptr) return false;
  fluid_synth_t* synth = Fluid->Synth;
  // The reset keeps notes and controllers from a previous Render from carrying into this one.
  fluid_synth_system_reset(synth);
  // A negative end or tail counts as zero; the tail leaves room for notes to ring out after the
  // last message.
  const std::int64_t total = FrameOf(std::max<std::int64_t>(endMs, 0) + std::max<std::int64_t>(tailMs, 0));
  frames.assign(static_cast<std::size_t>(total) * 2, 0);
  std::int64_t done = 0;
  // Audio up to a frame, in pieces FluidSynth's int length can take.
  auto renderTo = [&](std::int64_t frame) {
    frame = std::min(frame, total);
    while (done < frame) {
      // At most 1 << 20 frames go to each call, so the count always fits FluidSynth's int length.
      const int piece = static_cast<int>(std::min<std::int64_t>(frame - done, 1 << 20));
      std::int16_t* out = frames.data() + done * 2;
      // Left goes to offset 0 and right to offset 1, each with an increment of 2, which
      // interleaves the two channels in one buffer.
      fluid_synth_write_s16(synth, piece, out, 0, 2, out, 1, 2);
      done += piece;
    }
  };
  // If a message's frame is at or before what is already rendered, renderTo does nothing and the
  // message acts at the current position. Messages past the end are applied with no audio after
  // them.
  for (const TTimedMessage& message : messages) {
    renderTo(FrameOf(message.TimeMs));
    ApplySynthMessage(synth, message.Word);
  }
  renderTo(total);
  return true;
}
