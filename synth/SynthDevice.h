#pragma once
// The built-in General MIDI synthesizer: one output device played by an
// in-process software synthesizer with the system's GM sound font, heard
// through the desktop's audio output.
//
// Messages are played at the time they are due plus one constant latency,
// at the synthesizer's block nearest that time (TimedRenderer), by the audio
// output's thread; so neither the sender's wake-up delays nor the audio
// server's are heard. The audio output runs only while there is something to
// play: a note-on or program change starts it, and it pauses after IdleStop
// without notes. Starting and stopping belong to a thread of the device's
// own; only the first open (which must know an output opens) and a font
// change (which restarts a running output) wait for an audio server, and they
// do so holding no lock the messages and resets take: a sender never waits
// for an audio server. An output whose server went away and that waits for
// it is kept: what falls due meanwhile goes by unheard, and the beat joins its
// new stream as it joins any late one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioOutput.h"
#include "audio/AudioOutputs.h"
#include "midi/MidiDevice.h"
#include "rt/PriorityInheritanceMutex.h"
#include "synth/SoundFont.h"
#include "synth/SynthContext.h"
#include "synth/SynthEngine.h"
#include "synth/TimedRenderer.h"

// What the latency keeps beyond an output's own buffer: the block being
// rendered and a sender woken up late.
inline constexpr std::chrono::milliseconds kLatencyOverBuffer{9};

// Name the synthesizer shows in the device list, followed by its font's.
inline constexpr char kSynthDeviceName[] = "Velmora GM Synth";
// "Velmora GM Synth (FontName)", cut to kMidiDeviceNameMax bytes on a whole
// UTF-8 character; the bare name without a font.
std::string SynthDeviceName(const std::string& sound_font);

struct SynthDeviceConfig {
  // Audio outputs tried in order, by their name in Outputs; the first that
  // opens wins.
  std::vector<std::string> AudioDrivers{"pulseaudio", "alsa", "jack", "sdl2"};
  // Empty: the system's (SystemAudioOutputs).
  AudioOutputTable Outputs;
  // Sound font file; empty = the first of DefaultSoundFontPaths() that exists.
  std::string SoundFont;
  // Load the font on a thread of the device's own from its creation on, so
  // that no open waits for a large font: notes played before it is there are
  // not heard, programs chosen before take effect when it comes. Otherwise
  // the first open loads it.
  bool LoadSoundFontEarly = false;
  // Asked of the output; the synthesizer renders at the rate the output
  // runs at (a JACK server's own).
  double SampleRate = 48000.0;
  // Frames per audio block: 128 frames at 48 kHz = 2.7 ms. Messages are
  // placed inside blocks, so the block does not set the timing. PulseAudio
  // keeps the latency less kLatencyOverBuffer queued (16 ms at 25 ms,
  // device latency included); the other drivers keep Periods blocks.
  int PeriodSize = 128;
  int Periods = 8;
  // How long after it was due a message is heard, at first. PulseAudio says
  // how long its buffer takes, so this is the whole latency there: 25 ms
  // covers its 16 ms (an output thread woken that late is not heard), the
  // block being rendered and a sender woken up to about 6 ms late;
  // PipeWire's pulse server keeps the same. Each time the stream runs dry
  // all the same, the buffer grows by a step, and the latency with it (one
  // interval of the beat is that much longer), up to MaxLatency; the next
  // output starts where it got to (Latency()). JACK says too (the sound
  // card's playback latency), so 25 ms holds there while the server's
  // period times its periods stays below about 20 ms (256 x 2 at 48 kHz =
  // 10.7 ms). The other drivers do not say: their buffer comes on top.
  std::chrono::milliseconds Latency{25};
  std::chrono::milliseconds MaxLatency{100};
  // The output pauses after this long without a note-on (2 s after a lone
  // program change) and with no voice sounding; a closed device's output
  // stops after CloseGrace.
  std::chrono::milliseconds IdleStop{10000};
  std::chrono::milliseconds CloseGrace{1000};
};

class SynthDevice final : public MidiDeviceLayer {
 public:
  // context outlives the device.
  explicit SynthDevice(TSynthContext& context, SynthDeviceConfig config = {});
  ~SynthDevice() override;
  SynthDevice(const SynthDevice&) = delete;
  SynthDevice& operator=(const SynthDevice&) = delete;

  // One device (id 0, or kMidiMapper) when a sound font was found, else none.
  int DeviceCount() override;
  MidiResult DeviceName(int id, std::string& name) override;
  // One handle at a time: a second open answers kMidiAllocated. Fails with
  // kMidiNoDriver when no audio output opens.
  MidiResult Open(int id, MidiHandle& handle) override;
  using MidiDeviceLayer::ShortMessage;
  MidiResult ShortMessage(MidiHandle handle, std::uint32_t message, MidiTime due) override;
  // System-exclusive messages and resets act at once, after every message
  // sent before them.
  MidiResult PrepareLongMessage(MidiHandle handle, const std::uint8_t* data,
                                std::size_t length) override;
  MidiResult SendLongMessage(MidiHandle handle, const std::uint8_t* data,
                             std::size_t length) override;
  MidiResult UnprepareLongMessage(MidiHandle handle) override;
  MidiResult Reset(MidiHandle handle) override;
  // Latency() while handle is open.
  MidiClock::duration Latency(MidiHandle handle) override;
  MidiResult Close(MidiHandle handle) override;

  // The sound font in use ("" when none was found).
  std::string SoundFontPath() const;
  // What it shares with the process's other synthesizers (an offline render
  // of the same font finds it loaded).
  TSynthContext& Context() const { return context_; }
  // Plays the font of path from now on, the synthesizer starting over from
  // its power-on state, as after a new open (a running output restarts).
  // The font is read, and the new synthesizer's output opened, before the
  // new synthesizer takes over in one short step: messages sent meanwhile
  // play on the old one. false, why in reason and the font in use kept when
  // it does not load.
  bool SetSoundFont(const std::string& path, std::string& reason);
  // How many times this device has taken up a sound font (once per instance,
  // then once per SetSoundFont).
  int SoundFontLoads() const;
  // The synthesizer played, from the first open on (nullptr before); its
  // channels tell what the messages played so far have set.
  const SynthEngine* Synth() const;
  // The audio output of the last output that opened; "" before any did.
  std::string AudioDriver() const;
  // An audio output runs now (it pauses when idle).
  bool AudioRunning() const { return output_running_.load(std::memory_order_acquire); }
  // How many times an audio output has started.
  int AudioStarts() const { return audio_starts_.load(std::memory_order_acquire); }
  // How long after it was due a message is heard now: the configured
  // latency, or more once an output's stream ran dry and grew its buffer.
  std::chrono::milliseconds Latency() const;
  // How many times it grew.
  int LatencyGrowths() const { return latency_growths_.load(std::memory_order_acquire); }
  // See TimedRenderer.
  std::uint64_t LateMessages() const;
  std::uint64_t SkippedNotes() const;

 private:
  using Clock = MidiClock;

  bool IsOpenHandle(MidiHandle handle) const;
  MidiResult EnsureEngine();
  // The early load's thread, and waiting for it to end.
  void LoadEarly(std::string path);
  void JoinLoader();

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

  // The first output that opens, playing `renderer` on `engine`, which take
  // its rate. May wait seconds for an audio server: the caller holds
  // change_mutex_ and no other lock.
  OpenedOutput OpenOutput(SynthEngine& engine, TimedRenderer& renderer);
  // The output opened becomes the running one; the caller holds
  // change_mutex_ and output_mutex_.
  void UseOutput(OpenedOutput opened);
  // For the synthesizer in use; the caller holds change_mutex_ alone.
  MidiResult StartOutput();
  void StopOutput();
  // The device's thread that starts and pauses the output.
  void KeepOutput();
  void WakeKeeper(bool always = false);
  // `unheard`: the output waits for its server.
  bool OutputIdle(Clock::time_point now, bool unheard) const;
  // The messages whose time went by with no output heard.
  void PassUnheard(Clock::time_point now);
  bool HandleMasterVolume(const std::uint8_t* body, std::size_t length);

  TSynthContext& context_;
  const SynthDeviceConfig config_;

  // Lock order: change_mutex_, mutex_, output_mutex_, the renderer's own,
  // keeper_mutex_ (none is taken while a later one is held). Only
  // change_mutex_ is held while an audio server is waited for, and the
  // messages and resets never take it. loader_mutex_ is taken with no other
  // held (its holder waits for the loader, which takes mutex_).
  //
  // Opening and stopping outputs, and replacing the synthesizer: engine_,
  // renderer_, output_, audio_thread_, output_running_ and output_proven_
  // change only under it (engine_ and renderer_ under mutex_ too), so its
  // holder reads them without more.
  std::mutex change_mutex_;
  // The handle, the font and the engine's creation; the timer's worker takes
  // it for every message, so whoever holds it runs at the worker's priority
  // while it waits.
  mutable TPriorityInheritanceMutex mutex_;
  std::string sound_font_path_;
  std::unique_ptr<SynthEngine> engine_;
  // The early load: its engine until an open takes it, or its failure; an
  // engine made before it ended waits for its font.
  std::unique_ptr<SynthEngine> loaded_;
  bool load_pending_ = false;
  bool load_failed_ = false;
  std::mutex loader_mutex_;  // around joining the loader
  std::thread loader_;
  std::unique_ptr<TimedRenderer> renderer_;  // made with engine_
  MidiHandle open_handle_ = 0;
  MidiHandle last_handle_ = 0;
  int sound_font_loads_ = 0;

  // Held only to swap the output and its name, never across a server's wait.
  mutable std::mutex output_mutex_;
  std::string driver_name_;          // under output_mutex_
  bool output_proven_ = false;       // the last start succeeded
  bool no_output_reported_ = false;  // under change_mutex_
  std::unique_ptr<AudioOutput> output_;
  std::shared_ptr<AudioThread> audio_thread_;  // the running output's
  std::atomic<bool> output_running_{false};
  std::atomic<int> audio_starts_{0};
  // The latency now, raised by the audio thread when its output grows.
  std::atomic<Clock::rep> latency_;
  std::atomic<int> latency_growths_{0};

  std::mutex keeper_mutex_;
  std::condition_variable keeper_wake_;
  bool keeper_quit_ = false;   // under keeper_mutex_
  bool start_wanted_ = false;  // under keeper_mutex_
  std::atomic<bool> device_open_{false};
  std::atomic<Clock::rep> last_note_{0};  // the last note-on (a program change counts less)
  std::atomic<Clock::rep> closed_at_{0};  // time of the last close
  std::thread keeper_;
};
