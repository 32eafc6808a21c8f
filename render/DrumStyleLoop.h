#pragma once
// A drum style rendered as an audio loop: a whole number of bars of the
// editor's test playback through the built-in synthesizer, exactly that
// long, with what still sounds after the last bar (the last hits dying away,
// the reverb) folded back onto the start. Played over and over, as a DAW
// loops a clip, it sounds like the pattern playing on: no gap at the seam,
// no hit twice.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "styles/StyleTypes.h"
#include "synth/SynthRender.h"

struct TSynthContext;

struct TDrumStyleLoop {
  std::string Error;  // "" when rendered; else why not, for the user
  int SampleRate = 0;
  std::int64_t LoopMs = 0;           // the bars' length, on the engine's step grid
  std::vector<std::int16_t> Frames;  // interleaved stereo, exactly the bars long
};

// How long the decay after the last bar is rendered before it is folded back.
inline constexpr std::int64_t kLoopTailMs = 2000;

// bars of drumStyle (as the editor plays it) at tempo, through soundFont (""
// = the synthesizer's default search). progress as TSynthRender::Render's;
// a render it stops leaves Error empty and Frames empty.
TDrumStyleLoop RenderDrumStyleLoop(TSynthContext& context, const std::string& soundFont,
                                   const TDrumStyleType& drumStyle, double tempo, int bars,
                                   const TSynthRender::TProgress& progress = {});

// Adds every frame from loopFrames on to the frame that many frames earlier
// (again and again for a tail longer than the loop), held to 16 bits, and cuts
// frames there: channels interleaved samples per frame.
void FoldTailOntoStart(std::vector<std::int16_t>& frames, std::size_t loopFrames, int channels);
