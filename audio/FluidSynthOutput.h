#pragma once
// FluidSynth's own audio drivers as an output of ours: each block is asked
// for through FluidSynth's callback. They do not say when a block is heard.

#include <string>

#include "audio/AudioOutput.h"

class TFluidLog;

// Driver `name` of FluidSynth ("alsa", "jack", "sdl2", ...); nullptr when
// this FluidSynth was built without it or it does not open. Its probing is
// kept out of log.
std::unique_ptr<TAudioOutput> OpenFluidSynthOutput(TFluidLog& log, const std::string& name,
                                                   const TAudioFormat& format,
                                                   TAudioOutput::TRenderFn render);
