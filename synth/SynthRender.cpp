/*
 * Renders a list of timed MIDI messages into 16-bit stereo audio with no audio output. The
 * constructor finds the sound font and builds the synthesizer, and on failure only sets a message
 * for the user. RenderBlocks powers the synthesizer on, applies each message at its frame and
 * hands the audio to a sink one piece at a time. Render gathers those pieces into one vector and
 * reports progress.
 */
#include "synth/SynthRender.h"

#include <algorithm>

#include "synth/RenderAtFrames.h"
#include "synth/SoundFont.h"
#include "synth/SynthContext.h"
#include "synth/SynthEngine.h"
#include "styles/ShownText.h"

TSynthRender::TSynthRender(TSynthContext& context, const std::string& soundFont, int sampleRate)
    : FSoundFont(soundFont.empty() ? FindSoundFont(DefaultSoundFontPaths())
                                   : FindSoundFont({soundFont})),
      FRate(sampleRate) {
  // An empty path means no usable font was found: FSynth stays null, so both renders return false.
  if (FSoundFont.empty()) {
    FErrorText =
        soundFont.empty()
            ? "no General MIDI sound font found (package timgm6mb-soundfont)"
            : "not a usable sound font: " + ShownText(soundFont, kShownPathMax, TCut::Middle) +
                  " (" + SoundFontProblem(soundFont) + ")";
    return;
  }
  TSynthEngine::TFailure failure = TSynthEngine::TFailure::None;
  std::string reason;
  FSynth = TSynthEngine::Create(context, FSoundFont, FRate, failure, &reason);
  if (failure == TSynthEngine::TFailure::NoSynthesizer) {
    FErrorText = "FluidSynth could not start";
    // A reason is added after a colon only when the engine gave one.
    if (!reason.empty()) FErrorText += ": " + reason;
  }
  if (failure == TSynthEngine::TFailure::NoSoundFont) {
    FErrorText =
        "could not load the sound font " + ShownText(FSoundFont, kShownPathMax, TCut::Middle);
    if (!reason.empty()) FErrorText += ": " + reason;
  }
}

TSynthRender::~TSynthRender() = default;

bool TSynthRender::Render(const std::vector<TTimedMessage>& messages, std::int64_t endMs,
                          std::int64_t tailMs, std::vector<std::int16_t>& frames,
                          const TProgress& progress) {
  frames.clear();
  // A negative end or tail counts as zero; for example, endMs 1000 and tailMs 500 at 64000 Hz give
  // 96000 frames.
  const std::int64_t total =
      FrameOf(std::max<std::int64_t>(endMs, 0) + std::max<std::int64_t>(tailMs, 0));
  // Two samples per frame, reserved only when a render will run.
  if (FSynth != nullptr) frames.reserve(static_cast<std::size_t>(total) * 2);
  std::int64_t done = 0;
  const bool rendered = RenderBlocks(
      messages, endMs, tailMs, [&](const std::int16_t* interleaved, std::int64_t count) {
        frames.insert(frames.end(), interleaved, interleaved + count * 2);
        done += count;
        return !progress || progress(done, total);
      });
  if (!rendered) frames.clear();
  return rendered;
}

bool TSynthRender::RenderBlocks(const std::vector<TTimedMessage>& messages, std::int64_t endMs,
                                std::int64_t tailMs, const TBlockSink& sink) {
  if (FSynth == nullptr) return false;
  // Every render starts from power-on, so one render's programs and voices do not carry into the
  // next.
  FSynth->PowerOn();
  const std::int64_t total =
      FrameOf(std::max<std::int64_t>(endMs, 0) + std::max<std::int64_t>(tailMs, 0));
  std::vector<std::int16_t> block(static_cast<std::size_t>(kRenderBlockFrames) * 2);
  std::size_t next = 0;
  bool stopped = false;
  RenderAtFrames(
      0, total,
      [&]() -> std::optional<std::int64_t> {
        // No next frame once every message is applied or the sink has stopped the render.
        if (stopped || next == messages.size()) return std::nullopt;
        return FrameOf(messages[next].TimeMs);
      },
      [&](std::int64_t, std::int64_t) { FSynth->Apply(messages[next++].Word); },
      [&](std::int64_t, std::int64_t count) {
        for (std::int64_t done = 0; done < count && !stopped;) {
          // A span longer than a block is cut into pieces: 96000 frames become 65536 and then
          // 30464.
          const int piece = static_cast<int>(std::min(count - done, kRenderBlockFrames));
          FSynth->WriteInterleaved16(block.data(), piece);
          done += piece;
          // A false from the sink ends this loop and, through stopped, the supply of further
          // messages.
          if (!sink(block.data(), piece)) stopped = true;
        }
      });
  return !stopped;
}
