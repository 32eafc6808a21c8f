#pragma once
// The audio output a synthesizer device plays through, and the thread of the
// device's own that starts it when there is something to play and pauses it
// when idle. Only the first open (which must know an output opens) and a
// font change (which restarts a running output) wait for an audio server
// besides that thread, and they do so holding only the change lock, which
// the messages and resets never take. An output whose stream runs dry grows
// its buffer, and the latency with it: this keeps the latency that holds,
// for the next output to start at, and tells each step of it off the audio
// thread.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/AudioOutput.h"
#include "midi/MidiDevice.h"
#include "synth/SynthDeviceConfig.h"
#include "synth/SynthFontSwap.h"

class TSynthOutputKeeper {
 public:
  using TClock = TMidiClock;
  // Called on the keeper's thread, with no lock held, once for each step the
  // latency grew, with the latency it grew to.
  using TGrownFn = std::function<void(std::chrono::milliseconds)>;

  // Plays the synthesizer in use of `synth`, which outlives this.
  TSynthOutputKeeper(const TSynthDeviceConfig& config, TSynthFontSwap& synth, TGrownFn grown);
  // Stop().
  ~TSynthOutputKeeper();
  TSynthOutputKeeper(const TSynthOutputKeeper&) = delete;
  TSynthOutputKeeper& operator=(const TSynthOutputKeeper&) = delete;

  // One change at a time: opening and stopping outputs, and replacing the
  // synthesizer. The only lock held while an audio server is waited for.
  [[nodiscard]] std::unique_lock<std::mutex> HoldChanges() {
    return std::unique_lock(FChangeMutex);
  }

  // What an opened output's audio thread tells, and whether it may render.
  struct TAudioThread {
    std::atomic<int> Id{0};  // for RealtimeKit
    // The synthesizer renders at the output's rate. An output may render as
    // it opens (JACK does), before its rate is taken: until then it gets
    // silence.
    std::atomic<bool> RateSettled{false};
    // The latency the output opened with, set before it opens, and how much
    // its buffer has grown since: the audio thread's.
    TClock::duration OpenedWith{};
    TClock::duration Grown{};
  };
  struct TOpenedOutput {
    std::unique_ptr<TAudioOutput> Output;  // nullptr when none opened
    std::string Driver;
    std::shared_ptr<TAudioThread> Thread;
  };
  // Under HoldChanges(). The first output that opens, playing `renderer` on
  // `engine`, which take its rate.
  TOpenedOutput Open(TSynthEngine& engine, TTimedRenderer& renderer);
  // Under HoldChanges(): an output for the synthesizer in use, unless one runs.
  TMidiResult Start();
  // Under HoldChanges() and the synthesizer's lock: the running output is
  // handed back (to go outside the locks), and `opened`, if any, runs.
  std::unique_ptr<TAudioOutput> Replace(TOpenedOutput opened);
  // Under HoldChanges(): the last start succeeded.
  bool Proven() const { return FOutputProven; }

  // What tells the keeper whether there is something to play.
  void Opened() { FDeviceOpen = true; }
  void Closed(TClock::time_point now);
  void NoteOn(TClock::time_point now);
  // A program change alone (the editor sends them when it shows a style)
  // keeps the output only for a while.
  void ProgramChange(TClock::time_point now);
  // The output had better run; `always`: wakes the keeper even while one runs.
  void Wake(bool always = false);
  // Starts the keeper's thread, once.
  void Keep();
  // Ends the keeper's thread and stops the output.
  void Stop();

  bool Running() const { return FOutputRunning.load(std::memory_order_acquire); }
  int Starts() const { return FAudioStarts.load(std::memory_order_acquire); }
  std::string Driver() const;
  std::chrono::milliseconds Latency() const;
  int LatencyGrowths() const { return FLatencyGrowths.load(std::memory_order_acquire); }

 private:
  void UseOutput(TOpenedOutput opened);  // under FOutputMutex
  void StopOutput();                     // under FChangeMutex
  void KeepOutput();                    // the keeper's thread
  // `unheard`: the output waits for its server.
  bool OutputIdle(TClock::time_point now, bool unheard) const;
  // The messages whose time went by with no output heard.
  void PassUnheard(TClock::time_point now);
  // Tells the steps the latency grew since `told`; returns the growths told.
  int TellGrowths(int told);

  const TSynthDeviceConfig& FConfig;
  TSynthFontSwap& FSynth;
  const TGrownFn FGrown;

  // Lock order: FChangeMutex, the synthesizer's, FOutputMutex, the
  // renderer's own, FKeeperMutex (none is taken while a later one is held).
  // FOutput, FAudioThread, FOutputRunning and FOutputProven change only
  // under FChangeMutex, so its holder reads them without more.
  std::mutex FChangeMutex;
  // Held only to swap the output and its name, never across a server's wait.
  mutable std::mutex FOutputMutex;
  std::string FDriverName;         // under FOutputMutex
  bool FOutputProven = false;      // the last start succeeded
  bool FNoOutputReported = false;  // under FChangeMutex
  std::unique_ptr<TAudioOutput> FOutput;
  std::shared_ptr<TAudioThread> FAudioThread;  // the running output's
  std::atomic<bool> FOutputRunning{false};
  std::atomic<int> FAudioStarts{0};
  // The latency now, raised by the audio thread when its output grows, and
  // what each growth reached (by its count, the last few), for the keeper to
  // tell: the audio thread neither locks nor allocates for it.
  std::atomic<TClock::rep> FLatency;
  std::atomic<int> FLatencyGrowths{0};
  static constexpr int kGrowthsKept = 32;
  std::array<std::atomic<TClock::rep>, kGrowthsKept> FGrownTo{};

  std::mutex FKeeperMutex;
  std::condition_variable FKeeperWake;
  bool FKeeperQuit = false;   // under FKeeperMutex
  bool FStartWanted = false;  // under FKeeperMutex
  std::atomic<bool> FDeviceOpen{false};
  std::atomic<TClock::rep> FLastNote{0};  // the last note-on (a program change counts less)
  std::atomic<TClock::rep> FClosedAt{0};  // time of the last close
  std::thread FKeeper;
};
