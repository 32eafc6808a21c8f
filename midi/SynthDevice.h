#pragma once
// The built-in General MIDI synthesizer: one output device played by an
// in-process software synthesizer with the system's GM sound font, heard
// through the desktop's audio output.
//
// Messages are played at the time they are due plus one constant latency,
// at the synthesizer's block nearest that time, by an audio callback that
// renders up to each message and applies it there; so neither the sender's
// wake-up delays nor the audio server's are heard. The audio output runs only
// while there is something to play: a note-on or program change starts it,
// and it pauses after IdleStop without notes. Starting and stopping belong
// to a thread of the device's own, so no caller waits for an audio thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiDevice.h"
#include "midi/PulseAudioOutput.h"
#include "midi/StreamClock.h"

// Name the synthesizer shows in the device list.
inline constexpr char kSynthDeviceName[] = "Velmora GM Synth";

struct SynthDeviceConfig {
  // Audio outputs tried in order; the first that opens wins. "capture" is
  // the device's own stand-in for a sound card (tests and harnesses): a
  // thread that renders in real time into CaptureBuffer. Empty: no audio
  // output, the caller renders by hand (RenderForTest).
  std::vector<std::string> AudioDrivers{"pulseaudio", "alsa", "jack", "sdl2"};
  // Sound font file; empty = the first of DefaultSoundFontPaths() that exists.
  std::string SoundFont;
  double SampleRate = 48000.0;
  // Frames per audio block: 128 frames at 48 kHz = 2.7 ms. Messages are
  // placed inside blocks, so the block does not set the timing. PulseAudio
  // keeps four blocks queued, of which the server takes about half as its
  // own device latency: small enough for a short latency, large enough for
  // an audio thread with real-time scheduling under ordinary load. The other
  // drivers keep Periods blocks.
  int PeriodSize = 128;
  int Periods = 8;
  // How long after it was due a message is heard. PulseAudio says how long
  // its buffer takes, so this is the whole latency there: 25 ms covers its
  // 10.7 ms, the block being rendered and a sender woken up to about 11 ms
  // late. The other drivers do not say: their buffer comes on top.
  std::chrono::milliseconds Latency{25};
  // The output pauses after this long without a note-on (2 s after a lone
  // program change) and with no voice sounding; a closed device's output
  // stops after CloseGrace.
  std::chrono::milliseconds IdleStop{10000};
  std::chrono::milliseconds CloseGrace{1000};
  // Real-time pace blocks of the "capture" output: frames, left and right
  // interleaved, appended as rendered. Read it once the device is gone.
  std::vector<float>* CaptureBuffer = nullptr;
};

// Where the GM sound font is looked for, in order.
const std::vector<std::string>& DefaultSoundFontPaths();
// The first of paths that names a readable sound font, or "" when none does.
std::string FindSoundFont(const std::vector<std::string>& paths);

// What a channel of the synthesizer holds now (for tests and diagnostics).
struct SynthChannelState {
  int Program = -1;
  int Bank = -1;
  int Volume = -1;             // control change 7
  double FineTuneCents = 0.0;  // from the fine-tuning registered parameter
};

class SynthDevice final : public MidiDeviceLayer {
 public:
  explicit SynthDevice(SynthDeviceConfig config = {});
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
  MidiResult Close(MidiHandle handle) override;

  // The sound font in use ("" when none was found).
  const std::string& SoundFontPath() const { return sound_font_path_; }
  // How many times the sound font has been loaded (once per instance).
  int SoundFontLoads() const;
  // The audio driver of the last output that opened; "" before any did.
  std::string AudioDriver() const;
  // An audio output runs now (it pauses when idle).
  bool AudioRunning() const { return output_running_.load(std::memory_order_acquire); }
  // How many times an audio output has started.
  int AudioStarts() const { return audio_starts_.load(std::memory_order_acquire); }
  // Messages that reached the audio thread after their frame was rendered.
  std::uint64_t LateMessages() const { return late_messages_.load(std::memory_order_relaxed); }
  // Note-ons skipped because a newer step was overdue with them (the output
  // began to sound after several steps were due).
  std::uint64_t SkippedNotes() const { return skipped_notes_.load(std::memory_order_relaxed); }

  // Renders frames of stereo audio by hand. Only while the device is open
  // without an audio driver (AudioDrivers empty): kMidiNotSupported otherwise.
  // Frame 0 is heard at the open; message times map onto that clock.
  MidiResult RenderForTest(float* left, float* right, int frames);
  // A channel's program, bank, volume and fine tuning once every message sent
  // so far has been played; kMidiInvalidParam for a bad channel,
  // kMidiNotEnabled before the first open.
  MidiResult ChannelStateForTest(int channel, SynthChannelState& state);

 private:
  struct Engine;
  struct Capture;
  struct QueuedMessage {
    MidiTime Due;
    std::uint32_t Word = 0;
  };
  using Clock = MidiClock;

  bool IsOpenHandle(MidiHandle handle) const;
  bool ManualRendering() const { return config_.AudioDrivers.empty(); }
  MidiResult EnsureEngine();

  // Audio output; the caller holds output_mutex_.
  MidiResult StartOutput();
  void StopOutput();
  // The device's thread that starts and pauses the output.
  void KeepOutput();
  void WakeKeeper(bool always = false);
  bool OutputIdle(Clock::time_point now) const;

  // The audio callback and what it renders with.
  static int AudioCallback(void* data, int len, int nfx, float* fx[], int nout, float* out[]);
  // `heard`: how long until the block is heard, where the output says.
  void RenderBlock(float* left, float* right, int frames, Clock::time_point now,
                   std::optional<Clock::duration> heard = std::nullopt);
  // Plays every queued message now, in order; caller holds queue_mutex_.
  void FlushQueue();
  void Apply(std::uint32_t word);
  bool HandleMasterVolume(const std::uint8_t* body, std::size_t length);

  const SynthDeviceConfig config_;
  const std::string sound_font_path_;

  // Lock order: mutex_, output_mutex_, queue_mutex_; keeper_mutex_ is taken
  // alone.
  mutable std::mutex mutex_;  // the handle and the engine's creation
  std::unique_ptr<Engine> engine_;
  MidiHandle open_handle_ = 0;
  MidiHandle last_handle_ = 0;
  int sound_font_loads_ = 0;

  mutable std::mutex output_mutex_;  // starting and stopping the output
  std::string driver_name_;          // under output_mutex_
  bool output_proven_ = false;       // the last start succeeded; under output_mutex_
  std::unique_ptr<Capture> capture_;
  std::unique_ptr<PulseAudioOutput> pulse_;
  std::atomic<bool> output_running_{false};
  std::atomic<int> audio_starts_{0};
  std::atomic<int> audio_thread_id_{0};  // the running output's thread, for RealtimeKit

  mutable std::mutex queue_mutex_;  // the messages waiting for their frame
  std::vector<QueuedMessage> queue_;
  std::size_t queue_head_ = 0;
  std::size_t queue_size_ = 0;
  StreamClock clock_;  // the audio thread's, or the hand renderer's
  bool fresh_stream_ = true;
  std::int64_t last_frame_ = 0;  // messages never overtake each other
  std::atomic<std::uint64_t> late_messages_{0};
  std::atomic<std::uint64_t> skipped_notes_{0};
  Clock::time_point manual_start_{};  // RenderForTest's frame 0
  std::int64_t manual_rendered_ = 0;

  std::mutex keeper_mutex_;
  std::condition_variable keeper_wake_;
  bool keeper_quit_ = false;          // under keeper_mutex_
  bool start_wanted_ = false;         // under keeper_mutex_
  std::atomic<bool> device_open_{false};
  std::atomic<Clock::rep> last_note_{0};     // the last note-on (a program change counts less)
  std::atomic<Clock::rep> closed_at_{0};     // time of the last close
  std::thread keeper_;
};
