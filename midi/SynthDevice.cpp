#include "midi/SynthDevice.h"

#include <dlfcn.h>
#include <fluidsynth.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "midi/PulseAudioOutput.h"
#include "midi/SynthMessage.h"
#include "timer/RealtimeKit.h"

namespace {

constexpr int kSynthChannels = 16;
// Messages that may wait for their frame; far more than a second of playing.
constexpr std::size_t kQueueCapacity = 4096;
// How often the keeper looks whether a running output has gone idle.
constexpr auto kKeeperLook = std::chrono::milliseconds(200);
// How long a program change without notes keeps the output running.
constexpr auto kProgramChangeHold = std::chrono::seconds(2);
// The audio thread's real-time priority when RealtimeKit grants one.
constexpr int kAudioRealtimePriority = 25;
constexpr std::uint32_t kSdlInitAudio = 0x10;  // SDL_INIT_AUDIO

bool IsNoteOn(std::uint32_t word) {
  return (word & 0xF0) == 0x90 && ((word >> 16) & 0x7F) != 0;
}

// Universal real-time, device control, master volume (without F0 ... F7).
constexpr std::uint8_t kUniversalRealTime = 0x7F;
constexpr std::uint8_t kAllDevices = 0x7F;
constexpr std::uint8_t kDeviceControl = 0x04;
constexpr std::uint8_t kMasterVolume = 0x01;

// FluidSynth's SDL2 driver only opens when the program has started SDL's
// audio subsystem. SDL is already in the process through FluidSynth, so it
// is reached by symbol rather than by linking it a second time.
bool StartSdlAudio() {
  using InitFn = int (*)(std::uint32_t);
  auto init = reinterpret_cast<InitFn>(dlsym(RTLD_DEFAULT, "SDL_InitSubSystem"));
  return init != nullptr && init(kSdlInitAudio) == 0;
}

void StopSdlAudio() {
  using QuitFn = void (*)(std::uint32_t);
  auto quit = reinterpret_cast<QuitFn>(dlsym(RTLD_DEFAULT, "SDL_QuitSubSystem"));
  if (quit != nullptr) quit(kSdlInitAudio);
}

// SF2 and SF3 files are RIFF files of form "sfbk". Checked by hand: FluidSynth's
// own test hands other files to a loader that leaks on each of them.
bool IsSoundFontFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;  // follows links
  std::ifstream file(path, std::ios::binary);
  char header[12] = {};
  if (!file.read(header, sizeof header)) return false;
  return std::string_view(header, 4) == "RIFF" && std::string_view(header + 8, 4) == "sfbk";
}

}  // namespace

const std::vector<std::string>& DefaultSoundFontPaths() {
  static const std::vector<std::string> paths{
      "/usr/share/sounds/sf2/default-GM.sf2",
      "/usr/share/sounds/sf3/default-GM.sf3",
      "/usr/share/sounds/sf2/TimGM6mb.sf2",
  };
  return paths;
}

std::string FindSoundFont(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (IsSoundFontFile(path)) return path;
  }
  return {};
}

struct SynthDevice::Engine {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  fluid_audio_driver_t* driver = nullptr;
  bool sdl_started = false;
  double base_gain = 0.2;

  ~Engine() {
    if (driver != nullptr) delete_fluid_audio_driver(driver);
    if (sdl_started) StopSdlAudio();
    if (synth != nullptr) delete_fluid_synth(synth);
    if (settings != nullptr) delete_fluid_settings(settings);
  }
};

// The stand-in sound card: renders one block per period on the monotonic
// clock, as an audio server would ask for them.
struct SynthDevice::Capture {
  Capture(SynthDevice& device) : Device(device), Thread([this] { Run(); }) {}
  ~Capture() {
    {
      std::lock_guard lock(Mutex);
      Quit = true;
    }
    Wake.notify_all();
    Thread.join();
  }

  void Run() {
    const int frames = Device.config_.PeriodSize;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(frames / Device.config_.SampleRate));
    std::vector<float> left(frames), right(frames);
    auto deadline = Clock::now();
    std::unique_lock lock(Mutex);
    while (!Quit) {
      lock.unlock();
      float* out[] = {left.data(), right.data()};
      AudioCallback(&Device, frames, 0, nullptr, 2, out);
      if (Device.config_.CaptureBuffer != nullptr) {
        for (int i = 0; i < frames; ++i) {
          Device.config_.CaptureBuffer->push_back(left[i]);
          Device.config_.CaptureBuffer->push_back(right[i]);
        }
      }
      lock.lock();
      deadline += period;
      Wake.wait_until(lock, deadline, [this] { return Quit; });
    }
  }

  SynthDevice& Device;
  std::mutex Mutex;
  std::condition_variable Wake;
  bool Quit = false;
  std::thread Thread;
};

SynthDevice::SynthDevice(SynthDeviceConfig config)
    : config_(std::move(config)),
      sound_font_path_(config_.SoundFont.empty() ? FindSoundFont(DefaultSoundFontPaths())
                                                 : FindSoundFont({config_.SoundFont})),
      queue_(kQueueCapacity),
      clock_(config_.SampleRate, config_.Latency) {
  // FluidSynth's JACK client would otherwise start a JACK server of its own
  // when none runs, taking the sound card from the desktop. A user's own
  // setting wins.
  setenv("JACK_NO_START_SERVER", "1", 0);
}

SynthDevice::~SynthDevice() {
  if (keeper_.joinable()) {
    {
      std::lock_guard lock(keeper_mutex_);
      keeper_quit_ = true;
    }
    keeper_wake_.notify_all();
    keeper_.join();
  }
  std::lock_guard lock(mutex_);
  {
    std::lock_guard output(output_mutex_);
    StopOutput();
  }
  if (engine_ != nullptr) fluid_synth_all_sounds_off(engine_->synth, -1);
  engine_.reset();
}

int SynthDevice::DeviceCount() { return sound_font_path_.empty() ? 0 : 1; }

MidiResult SynthDevice::DeviceName(int id, std::string& name) {
  if (id != 0 || DeviceCount() == 0) return kMidiBadDeviceId;
  name = kSynthDeviceName;
  return kMidiOk;
}

int SynthDevice::SoundFontLoads() const {
  std::lock_guard lock(mutex_);
  return sound_font_loads_;
}

std::string SynthDevice::AudioDriver() const {
  std::lock_guard lock(output_mutex_);
  return driver_name_;
}

bool SynthDevice::IsOpenHandle(MidiHandle handle) const {
  return handle != 0 && handle == open_handle_;
}

// The synthesizer and its sound font live as long as this object, so a
// device change only silences it.
MidiResult SynthDevice::EnsureEngine() {
  if (engine_ != nullptr) return kMidiOk;
  auto engine = std::make_unique<Engine>();
  engine->settings = new_fluid_settings();
  if (engine->settings == nullptr) return kMidiNoMemory;
  fluid_settings_setnum(engine->settings, "synth.sample-rate", config_.SampleRate);
  fluid_settings_setint(engine->settings, "audio.period-size", config_.PeriodSize);
  fluid_settings_setint(engine->settings, "audio.periods", config_.Periods);
  // Every channel's chorus send is 0 (the program's controller set-up), so
  // the chorus unit would only cost time.
  fluid_settings_setint(engine->settings, "synth.chorus.active", 0);
  fluid_settings_getnum(engine->settings, "synth.gain", &engine->base_gain);
  engine->synth = new_fluid_synth(engine->settings);
  if (engine->synth == nullptr) return kMidiNoMemory;
  if (fluid_synth_sfload(engine->synth, sound_font_path_.c_str(), 1) == FLUID_FAILED) {
    return kMidiNotEnabled;
  }
  ++sound_font_loads_;
  engine_ = std::move(engine);
  return kMidiOk;
}

// --- The audio output ---

MidiResult SynthDevice::StartOutput() {
  if (output_running_) return kMidiOk;
  {
    std::lock_guard queue(queue_mutex_);
    fresh_stream_ = true;
  }
  audio_thread_id_ = 0;
  for (const std::string& name : config_.AudioDrivers) {
    if (name == "capture") {
      capture_ = std::make_unique<Capture>(*this);
    } else if (name == "pulseaudio") {
      PulseAudioOutput::Format format;
      format.SampleRate = config_.SampleRate;
      format.BlockFrames = config_.PeriodSize;
      format.BufferFrames = 4 * config_.PeriodSize;
      pulse_ = PulseAudioOutput::Open(format, [this](float* left, float* right, int frames,
                                                     std::optional<Clock::duration> heard) {
        if (audio_thread_id_.load(std::memory_order_relaxed) == 0)
          audio_thread_id_ = static_cast<int>(gettid());
        RenderBlock(left, right, frames, Clock::now(), heard);
      });
      if (pulse_ == nullptr) continue;
    } else {
      // A driver this FluidSynth was built without is skipped, not defaulted.
      if (fluid_settings_setstr(engine_->settings, "audio.driver", name.c_str()) != FLUID_OK) {
        continue;
      }
      const bool sdl = name == "sdl2";
      if (sdl && !StartSdlAudio()) continue;
      engine_->driver = new_fluid_audio_driver2(engine_->settings, AudioCallback, this);
      if (engine_->driver == nullptr) {
        if (sdl) StopSdlAudio();
        continue;
      }
      engine_->sdl_started = sdl;
    }
    driver_name_ = name;
    output_running_ = true;
    output_proven_ = true;
    ++audio_starts_;
    return kMidiOk;
  }
  output_proven_ = false;
  return kMidiNoDriver;
}

void SynthDevice::StopOutput() {
  if (!output_running_ || ManualRendering()) return;
  capture_.reset();
  pulse_.reset();
  if (engine_->driver != nullptr) delete_fluid_audio_driver(engine_->driver);
  engine_->driver = nullptr;
  if (engine_->sdl_started) StopSdlAudio();
  engine_->sdl_started = false;
  output_running_ = false;
  // What came in while the output went away still changes the synthesizer.
  std::lock_guard queue(queue_mutex_);
  FlushQueue();
}

bool SynthDevice::OutputIdle(Clock::time_point now) const {
  const auto since = [now](const std::atomic<Clock::rep>& at) {
    return now - Clock::time_point(Clock::duration(at.load()));
  };
  if (!device_open_) return since(closed_at_) >= config_.CloseGrace;
  if (since(last_note_) < config_.IdleStop) return false;
  {
    std::lock_guard queue(queue_mutex_);
    if (queue_size_ != 0) return false;
  }
  return fluid_synth_get_active_voice_count(engine_->synth) == 0;
}

void SynthDevice::WakeKeeper(bool always) {
  {
    std::lock_guard lock(keeper_mutex_);
    start_wanted_ = true;
  }
  // A running output's keeper looks by itself; no need to wake it per note.
  if (always || !output_running_) keeper_wake_.notify_all();
}

void SynthDevice::KeepOutput() {
  bool realtime_asked = false;
  std::unique_lock lock(keeper_mutex_);
  while (!keeper_quit_) {
    if (!output_running_) {
      keeper_wake_.wait(lock, [this] { return keeper_quit_ || start_wanted_; });
      if (keeper_quit_) break;
      start_wanted_ = false;
      lock.unlock();
      {
        std::lock_guard output(output_mutex_);
        if (device_open_) StartOutput();
        realtime_asked = false;
      }
      lock.lock();
      continue;
    }
    keeper_wake_.wait_for(lock, kKeeperLook, [this] { return keeper_quit_; });
    if (keeper_quit_) break;
    // A note-on after this point restarts the output if it stops below.
    start_wanted_ = false;
    lock.unlock();
    // An ordinary user's audio thread gets real-time scheduling this way;
    // FluidSynth asks for it itself where the process may.
    if (const pid_t tid = audio_thread_id_.load(); !realtime_asked && tid != 0) {
      realtime_asked = true;
      if (sched_getscheduler(tid) == SCHED_OTHER)
        RealtimeKitMakeRealtime(tid, kAudioRealtimePriority);
    }
    {
      std::lock_guard output(output_mutex_);
      const bool failed = pulse_ != nullptr && pulse_->Failed();
      if (output_running_ && (failed || OutputIdle(Clock::now()))) StopOutput();
    }
    lock.lock();
  }
}

int SynthDevice::AudioCallback(void* data, int len, int nfx, float* fx[], int nout,
                               float* out[]) {
  auto* device = static_cast<SynthDevice*>(data);
  if (device->audio_thread_id_.load(std::memory_order_relaxed) == 0)
    device->audio_thread_id_ = static_cast<int>(gettid());
  for (int i = 0; i < nfx; ++i)
    if (fx != nullptr && fx[i] != nullptr) std::fill_n(fx[i], len, 0.0f);
  for (int i = 2; i < nout; ++i) std::fill_n(out[i], len, 0.0f);
  if (nout < 2) return FLUID_FAILED;
  device->RenderBlock(out[0], out[1], len, Clock::now());
  return FLUID_OK;
}

// Renders up to each message's frame, applies it there, and goes on. The
// synthesizer starts a message's sound at its next internal block of 64
// frames, so that is the placement's grain (1.3 ms at 48 kHz).
void SynthDevice::RenderBlock(float* left, float* right, int frames, Clock::time_point now,
                              std::optional<Clock::duration> heard) {
  std::unique_lock queue(queue_mutex_);
  if (fresh_stream_) {
    clock_.Restart(now);
    last_frame_ = 0;
    fresh_stream_ = false;
  }
  clock_.BeginBlock(now, heard);
  const std::int64_t first = clock_.Rendered();
  // An output that began to sound late (some servers take a second or two to
  // take up a new stream) finds several steps overdue at once. It joins the
  // beat at the newest of them: the older steps' notes are skipped rather
  // than all sounding together. One late step alone still plays at once.
  MidiTime newest_overdue = MidiTime::min();
  for (std::size_t i = 0, slot = queue_head_; i < queue_size_;
       ++i, slot = (slot + 1) % queue_.size()) {
    if (clock_.FrameOf(queue_[slot].Due) >= first) break;
    if (IsNoteOn(queue_[slot].Word)) newest_overdue = std::max(newest_overdue, queue_[slot].Due);
  }
  int done = 0;
  while (done < frames) {
    int chunk = frames - done;
    if (queue_size_ != 0) {
      const QueuedMessage next = queue_[queue_head_];
      const std::int64_t here = first + done;
      const std::int64_t at = std::max(clock_.FrameOf(next.Due), last_frame_);
      if (at <= here) {
        queue_head_ = (queue_head_ + 1) % queue_.size();
        --queue_size_;
        last_frame_ = at;
        if (IsNoteOn(next.Word) && at < here) {
          if (next.Due < newest_overdue) {
            skipped_notes_.fetch_add(1, std::memory_order_relaxed);
            continue;
          }
          late_messages_.fetch_add(1, std::memory_order_relaxed);
        }
        queue.unlock();
        Apply(next.Word);
        queue.lock();
        continue;
      }
      chunk = static_cast<int>(std::min<std::int64_t>(chunk, at - here));
    }
    queue.unlock();
    fluid_synth_write_float(engine_->synth, chunk, left, done, 1, right, done, 1);
    queue.lock();
    done += chunk;
  }
  clock_.EndBlock(frames);
}

void SynthDevice::FlushQueue() {
  while (queue_size_ != 0) {
    Apply(queue_[queue_head_].Word);
    queue_head_ = (queue_head_ + 1) % queue_.size();
    --queue_size_;
  }
}

void SynthDevice::Apply(std::uint32_t message) { ApplySynthMessage(engine_->synth, message); }

// --- The device ---

MidiResult SynthDevice::Open(int id, MidiHandle& handle) {
  handle = 0;
  std::lock_guard lock(mutex_);
  if ((id != 0 && id != kMidiMapper) || sound_font_path_.empty()) return kMidiBadDeviceId;
  if (open_handle_ != 0) return kMidiAllocated;
  if (MidiResult r = EnsureEngine(); r != kMidiOk) return r;
  {
    std::lock_guard queue(queue_mutex_);
    queue_size_ = 0;
    queue_head_ = 0;
  }
  // A newly opened device starts from power-on state, whatever was played before.
  fluid_synth_system_reset(engine_->synth);
  fluid_synth_set_gain(engine_->synth, static_cast<float>(engine_->base_gain));
  if (ManualRendering()) {
    std::lock_guard queue(queue_mutex_);
    fresh_stream_ = true;
    manual_rendered_ = 0;
    manual_start_ = Clock::now();
    output_running_ = true;
  } else {
    // An output must be known to open, or the device is of no use; once one
    // has, the next starts only when there is something to play.
    std::lock_guard output(output_mutex_);
    if (!output_proven_) {
      if (MidiResult r = StartOutput(); r != kMidiOk) return r;
    }
    if (!keeper_.joinable()) keeper_ = std::thread([this] { KeepOutput(); });
    // A keeper waiting for a start must look after the output started here.
    WakeKeeper(/*always=*/true);
  }
  device_open_ = true;
  open_handle_ = ++last_handle_;
  handle = open_handle_;
  return kMidiOk;
}

MidiResult SynthDevice::ShortMessage(MidiHandle handle, std::uint32_t message, MidiTime due) {
  std::lock_guard lock(mutex_);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  if ((message & 0x80) == 0) return kMidiInvalidParam;  // a data byte where a status belongs
  const int kind = message & 0xF0;
  // What a player sends before it plays: the output had better run. A
  // program change alone (the editor sends them when it shows a style)
  // keeps it only for kProgramChangeHold.
  const bool note_on = IsNoteOn(message);
  const bool wakes = note_on || kind == 0xC0;
  const Clock::time_point now = Clock::now();
  if (note_on) {
    last_note_ = now.time_since_epoch().count();
  } else if (wakes) {
    const auto held = (now - config_.IdleStop + kProgramChangeHold).time_since_epoch().count();
    if (held > last_note_) last_note_ = held;
  }
  {
    std::lock_guard queue(queue_mutex_);
    if (!output_running_ && queue_size_ == 0 && !wakes) {
      Apply(message);  // nothing plays: set the synthesizer's state at once
      return kMidiOk;
    }
    if (queue_size_ == queue_.size()) FlushQueue();  // an output that never started
    queue_[(queue_head_ + queue_size_) % queue_.size()] = {due, message};
    ++queue_size_;
  }
  if (wakes && !ManualRendering()) WakeKeeper();
  return kMidiOk;
}

MidiResult SynthDevice::PrepareLongMessage(MidiHandle handle, const std::uint8_t* data,
                                           std::size_t length) {
  std::lock_guard lock(mutex_);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  if (data == nullptr || length == 0) return kMidiInvalidParam;
  return kMidiOk;
}

// FluidSynth does not know the universal master volume, so it sets the
// synthesizer's gain: linear in the 14-bit value, full scale = the default gain.
bool SynthDevice::HandleMasterVolume(const std::uint8_t* body, std::size_t length) {
  if (length != 6 || body[0] != kUniversalRealTime || body[1] != kAllDevices ||
      body[2] != kDeviceControl || body[3] != kMasterVolume) {
    return false;
  }
  const int volume = (body[4] & 0x7F) | (body[5] & 0x7F) << 7;
  const double gain = engine_->base_gain * volume / 16383.0;
  fluid_synth_set_gain(engine_->synth, static_cast<float>(gain));
  return true;
}

// The synthesizer takes a message at once, so it is complete when this returns.
MidiResult SynthDevice::SendLongMessage(MidiHandle handle, const std::uint8_t* data,
                                        std::size_t length) {
  std::lock_guard lock(mutex_);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  if (data == nullptr || length < 2 || data[0] != 0xF0 || data[length - 1] != 0xF7) {
    return kMidiInvalidParam;
  }
  std::lock_guard queue(queue_mutex_);
  FlushQueue();
  const std::uint8_t* body = data + 1;
  const std::size_t body_length = length - 2;
  if (body_length == 0 || HandleMasterVolume(body, body_length)) return kMidiOk;
  int handled = 0;
  const int r = fluid_synth_sysex(engine_->synth, reinterpret_cast<const char*>(body),
                                  static_cast<int>(body_length), nullptr, nullptr, &handled, 0);
  return r == FLUID_OK ? kMidiOk : kMidiError;
}

MidiResult SynthDevice::UnprepareLongMessage(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  return IsOpenHandle(handle) ? kMidiOk : kMidiInvalidHandle;
}

// Like a hardware reset: pedals up, then every note released.
MidiResult SynthDevice::Reset(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  std::lock_guard queue(queue_mutex_);
  FlushQueue();
  for (int channel = 0; channel < kSynthChannels; ++channel) {
    fluid_synth_cc(engine_->synth, channel, 64, 0);  // sustain
    fluid_synth_cc(engine_->synth, channel, 66, 0);  // sostenuto
  }
  fluid_synth_all_notes_off(engine_->synth, -1);
  return kMidiOk;
}

// Silences at once; the output itself stops a little later on the keeper's
// thread, so no close waits for an audio thread.
MidiResult SynthDevice::Close(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  {
    std::lock_guard queue(queue_mutex_);
    queue_size_ = 0;
    queue_head_ = 0;
    if (ManualRendering()) output_running_ = false;
  }
  fluid_synth_all_sounds_off(engine_->synth, -1);
  closed_at_ = Clock::now().time_since_epoch().count();
  device_open_ = false;
  open_handle_ = 0;
  return kMidiOk;
}

MidiResult SynthDevice::RenderForTest(float* left, float* right, int frames) {
  std::lock_guard lock(mutex_);
  if (open_handle_ == 0 || !ManualRendering()) return kMidiNotSupported;
  if (left == nullptr || right == nullptr || frames <= 0) return kMidiInvalidParam;
  // Heard as rendered: the hand renderer's clock runs with its frames.
  const auto now = manual_start_ + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(manual_rendered_ /
                                                                     config_.SampleRate));
  RenderBlock(left, right, frames, now);
  manual_rendered_ += frames;
  return kMidiOk;
}

MidiResult SynthDevice::ChannelStateForTest(int channel, SynthChannelState& state) {
  std::lock_guard lock(mutex_);
  if (engine_ == nullptr) return kMidiNotEnabled;
  if (channel < 0 || channel >= kSynthChannels) return kMidiInvalidParam;
  {
    std::lock_guard queue(queue_mutex_);
    FlushQueue();
  }
  int sound_font_id = 0;
  int bank = 0;
  int program = 0;
  if (fluid_synth_get_program(engine_->synth, channel, &sound_font_id, &bank, &program) !=
      FLUID_OK) {
    return kMidiError;
  }
  int volume = 0;
  fluid_synth_get_cc(engine_->synth, channel, 7, &volume);
  state.Program = program;
  state.Bank = bank;
  state.Volume = volume;
  state.FineTuneCents = fluid_synth_get_gen(engine_->synth, channel, GEN_FINETUNE);
  return kMidiOk;
}
