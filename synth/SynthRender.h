#pragma once
// Offline rendering through the built-in synthesizer: the same sound font
// (DefaultSoundFontPaths, shared with a synthesizer device of its context)
// and synthesizer set-up as the synthesizer device, but no audio output. The audio is computed as
// fast as the machine allows.
//
// FluidSynth starts a note only at the boundary of its 64-frame blocks, so
// a message between two boundaries would sound late by up to 63 frames. At
// 64 kHz a millisecond is exactly one block: every message with a whole
// millisecond time (all the engine's step times) starts on its exact frame.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "midi/TimedMessage.h"

class TSynthEngine;
struct TSynthContext;

inline constexpr int kExactRenderRate = 64000;

// Frame at which a message of time ms takes effect at rate; also the length
// in frames of ms of audio, so a render's size is known before it starts.
inline constexpr std::int64_t RenderFrameOf(std::int64_t ms, int rate) {
  return ms * rate / 1000;
}

// Pieces of a second or so at the render's rates, which FluidSynth's int
// length takes and a progress bar can follow.
inline constexpr std::int64_t kRenderBlockFrames = 1 << 16;

class TSynthRender {
 public:
  // soundFont "" = the first sound font of DefaultSoundFontPaths() found;
  // context outlives the render.
  explicit TSynthRender(TSynthContext& context, const std::string& soundFont = {},
                        int sampleRate = kExactRenderRate);
  ~TSynthRender();
  TSynthRender(const TSynthRender&) = delete;
  TSynthRender& operator=(const TSynthRender&) = delete;

  // "" when ready to render, else why not (UTF-8, for the user).
  const std::string& Error() const { return FErrorText; }
  const std::string& SoundFontPath() const { return FSoundFont; }
  int SampleRate() const { return FRate; }

  // Frame at which a message of time ms takes effect.
  std::int64_t FrameOf(std::int64_t ms) const { return RenderFrameOf(ms, FRate); }

  // Renders messages (in time order) from time 0 to endMs, then tailMs more
  // for the last notes and the reverb to die away: interleaved stereo 16-bit
  // frames. The synthesizer starts from its power-on state each time.
  // Returns false (and leaves frames empty) when not ready.
  // progress, when given, hears the frames done of the total after every
  // second of audio or so, and stops the render by answering false (which
  // then returns false, frames empty).
  using TProgress = std::function<bool(std::int64_t done, std::int64_t total)>;
  bool Render(const std::vector<TTimedMessage>& messages, std::int64_t endMs, std::int64_t tailMs,
              std::vector<std::int16_t>& frames, const TProgress& progress = {});

  // The same audio handed out a block at a time, in order, so a render of
  // any length takes the memory of one block: the block's interleaved
  // samples and its frames (at most kRenderBlockFrames). Answering false
  // stops the render, which then returns false; so does a render that is not
  // ready. FrameOf(endMs + tailMs) frames in all.
  using TBlockSink = std::function<bool(const std::int16_t* interleaved, std::int64_t frames)>;
  bool RenderBlocks(const std::vector<TTimedMessage>& messages, std::int64_t endMs,
                    std::int64_t tailMs, const TBlockSink& sink);

 private:
  std::string FSoundFont;
  int FRate;
  std::string FErrorText;
  std::unique_ptr<TSynthEngine> FSynth;
};
