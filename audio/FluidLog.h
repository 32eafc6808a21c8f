#pragma once
// FluidSynth's messages, printed as FluidSynth itself prints them, except
// while someone has asked for quiet: a probe of the audio drivers, whose
// failures are the normal case, or a synthesizer waiting for its font, which
// would warn about every program it cannot find yet.

#include <atomic>
#include <string>

struct TFluidSynthApi;

// FluidSynth has one log for the whole process: while a TFluidLog lives, its
// messages pass through this filter. The program's entry makes it before any
// synthesizer or driver and lets it go after the last one. Making one does
// not load FluidSynth: the filter goes in when the library is loaded.
// GLib's messages (FluidSynth's font loaders log through it) pass through it
// as well, so that a capture (below) holds them too.
class TFluidLog {
 public:
  TFluidLog();
  // FluidSynth and GLib print their messages themselves again.
  ~TFluidLog();
  TFluidLog(const TFluidLog&) = delete;
  TFluidLog& operator=(const TFluidLog&) = delete;

 private:
  friend class FluidLogQuiet;
  friend void InstallFluidLogFilter(const TFluidSynthApi& api);
  static void Filter(int level, const char* message, void* data);

  std::atomic<int> FQuietAll{0};
  std::atomic<int> FQuietWarnings{0};
};

// Sends the log of a FluidSynth just loaded through the live TFluidLog's
// filter (its default printing while none lives); by the library's loader.
void InstallFluidLogFilter(const TFluidSynthApi& api);

// While one lives, what FluidSynth and GLib say on the thread that made it
// (a sound font's load, which runs in the loading thread) is kept here and
// printed by no one: its complaints are the reason we give for a failure.
// Other threads' messages pass as before.
class TFluidLogCapture {
 public:
  TFluidLogCapture();
  ~TFluidLogCapture();
  TFluidLogCapture(const TFluidLogCapture&) = delete;
  TFluidLogCapture& operator=(const TFluidLogCapture&) = delete;

  // The first error said (else the first warning, else the first message),
  // as it was said; "" when nothing was.
  std::string Reason() const;

  // A message said on this capture's thread (by the log filters).
  void Keep(bool error, bool warning, const char* message);

 private:

  TFluidLogCapture* const FOuter;
  std::string FError, FWarning, FOther;
};

// While one lives, FluidSynth says nothing at all (of the levels given).
class FluidLogQuiet {
 public:
  enum class TLevel { All, WarningsAndBelow };
  FluidLogQuiet(TFluidLog& log, TLevel level);
  ~FluidLogQuiet();
  FluidLogQuiet(const FluidLogQuiet&) = delete;
  FluidLogQuiet& operator=(const FluidLogQuiet&) = delete;

 private:
  std::atomic<int>& Counter() const;

  TFluidLog& FLog;
  const TLevel FLevel;
};
