#pragma once
// FluidSynth's messages, printed as FluidSynth itself prints them, except
// while someone has asked for quiet: a probe of the audio drivers, whose
// failures are the normal case, or a synthesizer waiting for its font, which
// would warn about every program it cannot find yet.

#include <atomic>

// FluidSynth has one log for the whole process: while a TFluidLog lives, its
// messages pass through this filter. The program's entry makes it before any
// synthesizer or driver and lets it go after the last one.
class TFluidLog {
 public:
  TFluidLog();
  // FluidSynth prints its messages itself again.
  ~TFluidLog();
  TFluidLog(const TFluidLog&) = delete;
  TFluidLog& operator=(const TFluidLog&) = delete;

 private:
  friend class FluidLogQuiet;
  static void Filter(int level, const char* message, void* data);

  std::atomic<int> FQuietAll{0};
  std::atomic<int> FQuietWarnings{0};
};

// While one lives, FluidSynth says nothing at all (of the levels given).
class FluidLogQuiet {
 public:
  enum class Level { All, WarningsAndBelow };
  FluidLogQuiet(TFluidLog& log, Level level);
  ~FluidLogQuiet();
  FluidLogQuiet(const FluidLogQuiet&) = delete;
  FluidLogQuiet& operator=(const FluidLogQuiet&) = delete;

 private:
  std::atomic<int>& Counter() const;

  TFluidLog& log_;
  const Level level_;
};
