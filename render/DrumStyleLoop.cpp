#include "render/DrumStyleLoop.h"

#include <algorithm>
#include <vector>

#include "engine/PlaybackRecording.h"
#include "engine/TestPlayStyle.h"

TDrumStyleLoop RenderDrumStyleLoop(TSynthContext& context, const std::string& soundFont,
                                   const TDrumStyleType& drumStyle, double tempo, int bars,
                                   const TSynthRender::TProgress& progress) {
  TDrumStyleLoop loop;
  const int beats = DrumStyleAsEdited(drumStyle).Beats;
  if (beats == 0 || bars < 1) {
    loop.Error = "the drum style plays nothing";
    return loop;
  }
  TPlaybackRecorder player;
  // One pass to learn the step grid, then as many passes as cover the bars.
  const TTimedPlaybackType pass = player.Play(drumStyle, tempo, 1);
  const std::int64_t steps = std::int64_t{bars} * beats * 4;
  const int passes = static_cast<int>((steps + pass.StepCount - 1) / pass.StepCount);
  TTimedPlaybackType playback = player.Play(drumStyle, tempo, passes);
  loop.LoopMs = steps * playback.StepInterval;
  // A hit on the bar line after the last bar is the first one of the loop's
  // next time round: it sounds from the start.
  std::erase_if(playback.Messages,
                [&loop](const TTimedMessage& message) { return message.TimeMs >= loop.LoopMs; });

  TSynthRender render(context, soundFont);
  if (!render.Error().empty()) {
    loop.Error = render.Error();
    return loop;
  }
  loop.SampleRate = render.SampleRate();
  if (!render.Render(playback.Messages, loop.LoopMs, kLoopTailMs, loop.Frames, progress))
    return loop;
  FoldTailOntoStart(loop.Frames, static_cast<std::size_t>(render.FrameOf(loop.LoopMs)), 2);
  return loop;
}

void FoldTailOntoStart(std::vector<std::int16_t>& frames, std::size_t loopFrames, int channels) {
  const std::size_t loopSamples = loopFrames * static_cast<std::size_t>(channels);
  if (loopSamples == 0) {
    frames.clear();
    return;
  }
  for (std::size_t i = loopSamples; i < frames.size(); ++i) {
    std::int16_t& into = frames[i % loopSamples];
    into = static_cast<std::int16_t>(std::clamp(into + frames[i], -32768, 32767));
  }
  frames.resize(std::min(frames.size(), loopSamples));
}
