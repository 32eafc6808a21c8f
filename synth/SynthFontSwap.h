#pragma once
// The synthesizer a device plays and its sound font: made at the first open,
// or read beforehand by an early load on a thread of its own, and replaced
// whole by a font change, whose font is read outside every lock. Its lock is
// the one every message takes on its way to the renderer, so whoever holds
// it runs at the priority of the timer's worker while that waits for it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "midi/MidiDevice.h"
#include "rt/PriorityInheritanceMutex.h"
#include "synth/SynthContext.h"
#include "synth/SynthDeviceConfig.h"
#include "synth/SynthEngine.h"
#include "synth/TimedRenderer.h"

class TSynthFontSwap {
 public:
  using TClock = TMidiClock;

  // Finds the font the config names (or the default one) and, when asked
  // to, starts loading it. context outlives this.
  TSynthFontSwap(TSynthContext& context, const TSynthDeviceConfig& config);
  // Waits for the early load; the synthesizer is silenced and goes.
  ~TSynthFontSwap();
  TSynthFontSwap(const TSynthFontSwap&) = delete;
  TSynthFontSwap& operator=(const TSynthFontSwap&) = delete;

  // The font in use ("" when none was found).
  std::string Path() const;
  // How many times a font has been taken up.
  int Loads() const;
  const TSynthEngine* Engine() const;
  std::uint64_t LateMessages() const;
  std::uint64_t SkippedNotes() const;

  // Held to use the synthesizer; it changes only under this lock and the
  // device's change lock together, so the holder of either may use it.
  TPriorityInheritanceMutex& Mutex() const { return FMutex; }
  // The synthesizer and its renderer (nullptr before Ensure).
  TSynthEngine* EngineInUse() const { return FEngine.get(); }
  TTimedRenderer* RendererInUse() const { return FRenderer.get(); }
  // Under Mutex(): the synthesizer, made on first use (from the early
  // load's when it is there), its messages heard `latency` after they are due.
  TMidiResult Ensure(TClock::duration latency);

  // A synthesizer, with its renderer, that plays another font.
  struct TLoaded {
    std::unique_ptr<TSynthEngine> Engine;
    std::unique_ptr<TTimedRenderer> Renderer;
  };
  // Reads path into a synthesizer of its own, in power-on state, holding no
  // lock; an early load still running ends first, or it would put its font
  // over this one. Without Engine, why in reason.
  TLoaded Load(const std::string& path, TClock::duration latency, std::string& reason);
  // Under Mutex() and the device's change lock: loaded plays from now on.
  // The old synthesizer is handed back, to go outside the locks.
  TLoaded Replace(TLoaded loaded, const std::string& path);

 private:
  // The early load's thread, and waiting for it to end.
  void LoadEarly(std::string path);
  void JoinLoader();

  TSynthContext& FContext;
  const double FSampleRate;

  // The font and the synthesizer playing it. FLoaderMutex is taken with no
  // other held (its holder waits for the loader, which takes FMutex).
  mutable TPriorityInheritanceMutex FMutex;
  std::string FPath;
  // FPath is also kept under a lock of its own, which nothing holds for
  // longer than a copy: the window asks for the font's name while an open
  // holds FMutex to build the synthesizer, and must not wait for that.
  mutable std::mutex FPathMutex;
  std::unique_ptr<TSynthEngine> FEngine;
  std::unique_ptr<TTimedRenderer> FRenderer;  // made with FEngine
  // The early load: its engine until an open takes it, or its failure; an
  // engine made before it ended waits for its font.
  std::unique_ptr<TSynthEngine> FLoaded;
  bool FLoadPending = false;
  bool FLoadFailed = false;
  int FLoads = 0;
  std::mutex FLoaderMutex;  // around joining the loader
  std::thread FLoader;
};
