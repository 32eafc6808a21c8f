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

class SynthOutputKeeper {
 public:
  using Clock = MidiClock;
  // Called on the keeper's thread, with no lock held, once for each step the
  // latency grew, with the latency it grew to.
  using GrownFn = std::function<void(std::chrono::milliseconds)>;

  // Plays the synthesizer in use of `synth`, which outlives this.
  SynthOutputKeeper(const SynthDeviceConfig& config, SynthFontSwap& synth, GrownFn grown);
  // Stop().
  ~SynthOutputKeeper();
  SynthOutputKeeper(const SynthOutputKeeper&) = delete;
  SynthOutputKeeper& operator=(const SynthOutputKeeper&) = delete;

  // One change at a time: opening and stopping outputs, and replacing the
  // synthesizer. The only lock held while an audio server is waited for.
  [[nodiscard]] std::unique_lock<std::mutex> HoldChanges() { return std::unique_lock(change_mutex_); }

  // What an opened output's audio thread tells, and whether it may render.
  struct AudioThread {
    std::atomic<int> Id{0};  // for RealtimeKit
    // The synthesizer renders at the output's rate. An output may render as
    // it opens (JACK does), before its rate is taken: until then it gets
    // silence.
    std::atomic<bool> RateSettled{false};
    // The latency the output opened with, set before it opens, and how much
    // its buffer has grown since: the audio thread's.
    Clock::duration OpenedWith{};
    Clock::duration Grown{};
  };
  struct OpenedOutput {
    std::unique_ptr<AudioOutput> Output;  // nullptr when none opened
    std::string Driver;
    std::shared_ptr<AudioThread> Thread;
  };
  // Under HoldChanges(). The first output that opens, playing `renderer` on
  // `engine`, which take its rate.
  OpenedOutput Open(SynthEngine& engine, TimedRenderer& renderer);
  // Under HoldChanges(): an output for the synthesizer in use, unless one runs.
  MidiResult Start();
  // Under HoldChanges() and the synthesizer's lock: the running output is
  // handed back (to go outside the locks), and `opened`, if any, runs.
  std::unique_ptr<AudioOutput> Replace(OpenedOutput opened);
  // Under HoldChanges(): the last start succeeded.
  bool Proven() const { return output_proven_; }

  // What tells the keeper whether there is something to play.
  void Opened() { device_open_ = true; }
  void Closed(Clock::time_point now);
  void NoteOn(Clock::time_point now);
  // A program change alone (the editor sends them when it shows a style)
  // keeps the output only for a while.
  void ProgramChange(Clock::time_point now);
  // The output had better run; `always`: wakes the keeper even while one runs.
  void Wake(bool always = false);
  // Starts the keeper's thread, once.
  void Keep();
  // Ends the keeper's thread and stops the output.
  void Stop();

  bool Running() const { return output_running_.load(std::memory_order_acquire); }
  int Starts() const { return audio_starts_.load(std::memory_order_acquire); }
  std::string Driver() const;
  std::chrono::milliseconds Latency() const;
  int LatencyGrowths() const { return latency_growths_.load(std::memory_order_acquire); }

 private:
  void UseOutput(OpenedOutput opened);  // under output_mutex_
  void StopOutput();                    // under change_mutex_
  void KeepOutput();                    // the keeper's thread
  // `unheard`: the output waits for its server.
  bool OutputIdle(Clock::time_point now, bool unheard) const;
  // The messages whose time went by with no output heard.
  void PassUnheard(Clock::time_point now);
  // Tells the steps the latency grew since `told`; returns the growths told.
  int TellGrowths(int told);

  const SynthDeviceConfig& config_;
  SynthFontSwap& synth_;
  const GrownFn grown_;

  // Lock order: change_mutex_, the synthesizer's, output_mutex_, the
  // renderer's own, keeper_mutex_ (none is taken while a later one is held).
  // output_, audio_thread_, output_running_ and output_proven_ change only
  // under change_mutex_, so its holder reads them without more.
  std::mutex change_mutex_;
  // Held only to swap the output and its name, never across a server's wait.
  mutable std::mutex output_mutex_;
  std::string driver_name_;          // under output_mutex_
  bool output_proven_ = false;       // the last start succeeded
  bool no_output_reported_ = false;  // under change_mutex_
  std::unique_ptr<AudioOutput> output_;
  std::shared_ptr<AudioThread> audio_thread_;  // the running output's
  std::atomic<bool> output_running_{false};
  std::atomic<int> audio_starts_{0};
  // The latency now, raised by the audio thread when its output grows, and
  // what each growth reached (by its count, the last few), for the keeper to
  // tell: the audio thread neither locks nor allocates for it.
  std::atomic<Clock::rep> latency_;
  std::atomic<int> latency_growths_{0};
  static constexpr int kGrowthsKept = 32;
  std::array<std::atomic<Clock::rep>, kGrowthsKept> grown_to_{};

  std::mutex keeper_mutex_;
  std::condition_variable keeper_wake_;
  bool keeper_quit_ = false;   // under keeper_mutex_
  bool start_wanted_ = false;  // under keeper_mutex_
  std::atomic<bool> device_open_{false};
  std::atomic<Clock::rep> last_note_{0};  // the last note-on (a program change counts less)
  std::atomic<Clock::rep> closed_at_{0};  // time of the last close
  std::thread keeper_;
};
