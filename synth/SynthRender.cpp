#include "synth/SynthRender.h"

#include <algorithm>

#include "synth/RenderAtFrames.h"
#include "synth/SoundFont.h"
#include "synth/SynthContext.h"
#include "synth/SynthEngine.h"
#include "styles/ShownText.h"

TSynthRender::TSynthRender(TSynthContext& context, const std::string& soundFont, int sampleRate)
    : SoundFont(soundFont.empty() ? FindSoundFont(DefaultSoundFontPaths())
                                  : FindSoundFont({soundFont})),
      Rate(sampleRate) {
  if (SoundFont.empty()) {
    ErrorText = soundFont.empty() ? "no General MIDI sound font found (package timgm6mb-soundfont)"
                                  : "not a usable sound font: " +
                                        ShownText(soundFont, kShownPathMax, TCut::Middle) + " (" +
                                        SoundFontProblem(soundFont) + ")";
    return;
  }
  SynthEngine::Failure failure = SynthEngine::Failure::None;
  std::string reason;
  Synth = SynthEngine::Create(context, SoundFont, Rate, failure, &reason);
  if (failure == SynthEngine::Failure::NoSynthesizer) ErrorText = "FluidSynth could not start";
  if (failure == SynthEngine::Failure::NoSoundFont) {
    ErrorText = "could not load the sound font " + ShownText(SoundFont, kShownPathMax, TCut::Middle);
    if (!reason.empty()) ErrorText += ": " + reason;
  }
}

TSynthRender::~TSynthRender() = default;

bool TSynthRender::Render(const std::vector<TTimedMessage>& messages, std::int64_t endMs,
                          std::int64_t tailMs, std::vector<std::int16_t>& frames,
                          const TProgress& progress) {
  frames.clear();
  if (Synth == nullptr) return false;
  Synth->PowerOn();
  const std::int64_t total =
      FrameOf(std::max<std::int64_t>(endMs, 0) + std::max<std::int64_t>(tailMs, 0));
  frames.assign(static_cast<std::size_t>(total) * 2, 0);
  std::size_t next = 0;
  bool stopped = false;
  // Pieces of a second or so at the render's rates, which FluidSynth's int
  // length takes and a progress bar can follow.
  constexpr std::int64_t kPiece = 1 << 16;
  RenderAtFrames(
      0, total,
      [&]() -> std::optional<std::int64_t> {
        if (next == messages.size()) return std::nullopt;
        return FrameOf(messages[next].TimeMs);
      },
      [&](std::int64_t, std::int64_t) { Synth->Apply(messages[next++].Word); },
      [&](std::int64_t offset, std::int64_t count) {
        for (std::int64_t done = 0; done < count && !stopped;) {
          const int piece = static_cast<int>(std::min(count - done, kPiece));
          Synth->WriteInterleaved16(frames.data() + (offset + done) * 2, piece);
          done += piece;
          if (progress && !progress(offset + done, total)) stopped = true;
        }
      });
  if (stopped) frames.clear();
  return !stopped;
}
