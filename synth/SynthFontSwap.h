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

class SynthFontSwap {
 public:
  using Clock = MidiClock;

  // Finds the font the config names (or the default one) and, when asked
  // to, starts loading it. context outlives this.
  SynthFontSwap(TSynthContext& context, const SynthDeviceConfig& config);
  // Waits for the early load; the synthesizer is silenced and goes.
  ~SynthFontSwap();
  SynthFontSwap(const SynthFontSwap&) = delete;
  SynthFontSwap& operator=(const SynthFontSwap&) = delete;

  // The font in use ("" when none was found).
  std::string Path() const;
  // How many times a font has been taken up.
  int Loads() const;
  const SynthEngine* Engine() const;
  std::uint64_t LateMessages() const;
  std::uint64_t SkippedNotes() const;

  // Held to use the synthesizer; it changes only under this lock and the
  // device's change lock together, so the holder of either may use it.
  TPriorityInheritanceMutex& Mutex() const { return mutex_; }
  // The synthesizer and its renderer (nullptr before Ensure).
  SynthEngine* EngineInUse() const { return engine_.get(); }
  TimedRenderer* RendererInUse() const { return renderer_.get(); }
  // Under Mutex(): the synthesizer, made on first use (from the early
  // load's when it is there), its messages heard `latency` after they are due.
  MidiResult Ensure(Clock::duration latency);

  // A synthesizer, with its renderer, that plays another font.
  struct Loaded {
    std::unique_ptr<SynthEngine> Engine;
    std::unique_ptr<TimedRenderer> Renderer;
  };
  // Reads path into a synthesizer of its own, in power-on state, holding no
  // lock; an early load still running ends first, or it would put its font
  // over this one. Without Engine, why in reason.
  Loaded Load(const std::string& path, Clock::duration latency, std::string& reason);
  // Under Mutex() and the device's change lock: loaded plays from now on.
  // The old synthesizer is handed back, to go outside the locks.
  Loaded Replace(Loaded loaded, const std::string& path);

 private:
  // The early load's thread, and waiting for it to end.
  void LoadEarly(std::string path);
  void JoinLoader();

  TSynthContext& context_;
  const double sample_rate_;

  // The font and the synthesizer playing it. loader_mutex_ is taken with no
  // other held (its holder waits for the loader, which takes mutex_).
  mutable TPriorityInheritanceMutex mutex_;
  std::string path_;
  // path_ is also kept under a lock of its own, which nothing holds for
  // longer than a copy: the window asks for the font's name while an open
  // holds mutex_ to build the synthesizer, and must not wait for that.
  mutable std::mutex path_mutex_;
  std::unique_ptr<SynthEngine> engine_;
  std::unique_ptr<TimedRenderer> renderer_;  // made with engine_
  // The early load: its engine until an open takes it, or its failure; an
  // engine made before it ended waits for its font.
  std::unique_ptr<SynthEngine> loaded_;
  bool load_pending_ = false;
  bool load_failed_ = false;
  int loads_ = 0;
  std::mutex loader_mutex_;  // around joining the loader
  std::thread loader_;
};
