#pragma once
// FluidSynth's messages, printed as FluidSynth itself prints them, except
// while someone has asked for quiet: a probe of the audio drivers, whose
// failures are the normal case, or a synthesizer waiting for its font, which
// would warn about every program it cannot find yet.

// While one lives, FluidSynth says nothing at all (of the levels given).
class FluidLogQuiet {
 public:
  enum class Level { All, WarningsAndBelow };
  explicit FluidLogQuiet(Level level);
  ~FluidLogQuiet();
  FluidLogQuiet(const FluidLogQuiet&) = delete;
  FluidLogQuiet& operator=(const FluidLogQuiet&) = delete;

 private:
  const Level level_;
};
