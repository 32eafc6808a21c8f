#include "synth/SynthDevice.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "midi/DeviceName.h"
#include "rt/ThreadPriority.h"
#include "synth/SynthMessage.h"

namespace {

// How often the keeper looks whether a running output has gone idle.
constexpr auto kKeeperLook = std::chrono::milliseconds(200);
// How long a program change without notes keeps the output running.
constexpr auto kProgramChangeHold = std::chrono::seconds(2);
// The audio thread's real-time priority when RealtimeKit grants one.
constexpr int kAudioRealtimePriority = 25;

// Universal real-time, device control, master volume (without F0 ... F7).
constexpr std::uint8_t kUniversalRealTime = 0x7F;
constexpr std::uint8_t kAllDevices = 0x7F;
constexpr std::uint8_t kDeviceControl = 0x04;
constexpr std::uint8_t kMasterVolume = 0x01;

}  // namespace

namespace {

// Without a table of its own, a device opens the system's outputs.
SynthDeviceConfig WithOutputs(TSynthContext& context, SynthDeviceConfig config) {
  if (config.Outputs.empty()) config.Outputs = SystemAudioOutputs(context.Log);
  return config;
}

}  // namespace

std::string SynthDeviceName(const std::string& sound_font) {
  if (sound_font.empty()) return kSynthDeviceName;
  return CutUtf8(std::string(kSynthDeviceName) + " (" + SoundFontName(sound_font) + ")",
                 kMidiDeviceNameMax);
}

SynthDevice::SynthDevice(TSynthContext& context, SynthDeviceConfig config)
    : context_(context),
      config_(WithOutputs(context, std::move(config))),
      sound_font_path_(config_.SoundFont.empty() ? FindSoundFont(DefaultSoundFontPaths())
                                                 : FindSoundFont({config_.SoundFont})),
      latency_(Clock::duration(config_.Latency).count()) {
  if (config_.LoadSoundFontEarly && !sound_font_path_.empty()) {
    load_pending_ = true;
    loader_ = std::thread([this, path = sound_font_path_] { LoadEarly(path); });
  }
}

// Into a synthesizer of the loader's own, so that the live one, which may
// already play, is not locked while the file is read.
void SynthDevice::LoadEarly(std::string path) {
  // Below the program's other threads: reading a large font keeps a core
  // busy for a second, which the window's start and the sound need more.
  RaiseCurrentThread(tpLowest);
  SynthEngine::Failure failure = SynthEngine::Failure::None;
  std::unique_ptr<SynthEngine> loaded =
      SynthEngine::Create(context_, path, config_.SampleRate, failure);
  std::lock_guard lock(mutex_);
  load_pending_ = false;
  if (loaded == nullptr) {
    load_failed_ = true;
    return;
  }
  if (engine_ == nullptr) {
    loaded_ = std::move(loaded);
    return;
  }
  if (engine_->TakeSoundFontOf(*loaded)) {
    ++sound_font_loads_;
  } else {
    load_failed_ = true;
  }
  // The loader's synthesizer gives its share of the font back as it goes.
  loaded.reset();
}

void SynthDevice::JoinLoader() {
  std::lock_guard lock(loader_mutex_);
  if (loader_.joinable()) loader_.join();
}

SynthDevice::~SynthDevice() {
  JoinLoader();
  if (keeper_.joinable()) {
    {
      std::lock_guard lock(keeper_mutex_);
      keeper_quit_ = true;
    }
    keeper_wake_.notify_all();
    keeper_.join();
  }
  std::lock_guard change(change_mutex_);
  StopOutput();
  std::lock_guard lock(mutex_);
  if (engine_ != nullptr) engine_->Silence();
  renderer_.reset();
  engine_.reset();
  loaded_.reset();
}

int SynthDevice::DeviceCount() {
  std::lock_guard lock(mutex_);
  return sound_font_path_.empty() ? 0 : 1;
}

MidiResult SynthDevice::DeviceName(int id, std::string& name) {
  std::lock_guard lock(mutex_);
  if (id != 0 || sound_font_path_.empty()) return kMidiBadDeviceId;
  name = SynthDeviceName(sound_font_path_);
  return kMidiOk;
}

std::string SynthDevice::SoundFontPath() const {
  std::lock_guard lock(mutex_);
  return sound_font_path_;
}

bool SynthDevice::SetSoundFont(const std::string& path, std::string& reason) {
  reason = SoundFontProblem(path);
  if (!reason.empty()) return false;
  // An early load still running would put its font over this one.
  JoinLoader();
  SynthEngine::Failure failure = SynthEngine::Failure::None;
  std::string said;
  std::unique_ptr<SynthEngine> engine =
      SynthEngine::Create(context_, path, config_.SampleRate, failure, &said);
  if (engine == nullptr) {
    reason = failure == SynthEngine::Failure::NoSynthesizer ? "FluidSynth could not start"
             : said.empty()                                 ? "FluidSynth could not load it"
                                                            : "FluidSynth could not load it: " + said;
    return false;
  }
  engine->PowerOn();
  auto renderer = std::make_unique<TimedRenderer>(*engine, config_.SampleRate, Latency());
  // Waits for the keeper's start or stop, if one runs, without a lock that
  // messages take.
  std::lock_guard change(change_mutex_);
  // A running output is followed by one of the new synthesizer's own, opened
  // while the old one plays on, so its server's wait holds nothing up.
  const bool was_running = output_running_;
  OpenedOutput opened;
  if (was_running) opened = OpenOutput(*engine, *renderer);
  std::unique_ptr<AudioOutput> old_output;
  std::unique_ptr<TimedRenderer> old_renderer;
  std::unique_ptr<SynthEngine> old_engine;
  {
    std::lock_guard lock(mutex_);
    std::lock_guard output(output_mutex_);
    old_output = std::move(output_);
    audio_thread_.reset();
    output_running_ = false;
    old_renderer = std::move(renderer_);
    old_engine = std::move(engine_);
    loaded_.reset();
    load_failed_ = false;
    renderer_ = std::move(renderer);
    engine_ = std::move(engine);
    sound_font_path_ = path;
    ++sound_font_loads_;
    if (opened.Output != nullptr) UseOutput(std::move(opened));
  }
  // The old output renders only the old synthesizer, so it ends before that
  // goes; its server's wait and the fonts' release happen outside the locks.
  old_output.reset();
  old_renderer.reset();
  old_engine.reset();
  // An output that cannot open beside another (a sound card used directly)
  // opens once the old one has gone.
  if (was_running) StartOutput();
  return true;
}

int SynthDevice::SoundFontLoads() const {
  std::lock_guard lock(mutex_);
  return sound_font_loads_;
}

const SynthEngine* SynthDevice::Synth() const {
  std::lock_guard lock(mutex_);
  return engine_.get();
}

std::string SynthDevice::AudioDriver() const {
  std::lock_guard lock(output_mutex_);
  return driver_name_;
}

std::chrono::milliseconds SynthDevice::Latency() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      Clock::duration(latency_.load(std::memory_order_acquire)));
}

std::uint64_t SynthDevice::LateMessages() const {
  std::lock_guard lock(mutex_);
  return renderer_ != nullptr ? renderer_->LateMessages() : 0;
}

std::uint64_t SynthDevice::SkippedNotes() const {
  std::lock_guard lock(mutex_);
  return renderer_ != nullptr ? renderer_->SkippedNotes() : 0;
}

bool SynthDevice::IsOpenHandle(MidiHandle handle) const {
  return handle != 0 && handle == open_handle_;
}

// The synthesizer and its sound font live as long as this object, so a
// device change only silences it.
MidiResult SynthDevice::EnsureEngine() {
  if (engine_ != nullptr) return kMidiOk;
  if (load_failed_) return kMidiNotEnabled;
  std::unique_ptr<SynthEngine> engine;
  if (loaded_ != nullptr) {
    engine = std::move(loaded_);
    ++sound_font_loads_;
  } else {
    // Without a font while the early load runs: it hands its font over.
    SynthEngine::Failure failure = SynthEngine::Failure::None;
    engine = SynthEngine::Create(context_, load_pending_ ? std::string() : sound_font_path_,
                                 config_.SampleRate, failure);
    if (engine == nullptr)
      return failure == SynthEngine::Failure::NoSoundFont ? kMidiNotEnabled : kMidiNoMemory;
    if (!load_pending_) ++sound_font_loads_;
  }
  renderer_ = std::make_unique<TimedRenderer>(*engine, config_.SampleRate, Latency());
  engine_ = std::move(engine);
  return kMidiOk;
}

// --- The audio output ---

SynthDevice::OpenedOutput SynthDevice::OpenOutput(SynthEngine& engine, TimedRenderer& renderer) {
  OpenedOutput opened;
  opened.Thread = std::make_shared<AudioThread>();
  renderer.Restart();
  // Where an earlier output grew its buffer, this one starts there.
  const Clock::duration latency = Latency();
  renderer.SetLatency(latency);
  opened.Thread->OpenedWith = latency;
  AudioFormat format{config_.SampleRate, config_.PeriodSize, config_.Periods};
  format.Buffer =
      std::chrono::duration_cast<std::chrono::microseconds>(latency - kLatencyOverBuffer);
  format.MaxBuffer = std::chrono::duration_cast<std::chrono::microseconds>(
      std::max<Clock::duration>(config_.MaxLatency, latency) - kLatencyOverBuffer);
  // Each output renders the synthesizer it was opened for: during a font
  // change the old output and the new one render side by side, each its own.
  const AudioOutput::RenderFn render = [this, &renderer, thread = opened.Thread](
                                           float* left, float* right, int frames,
                                           const AudioOutput::BlockTiming& timing) {
    if (thread->Id.load(std::memory_order_relaxed) == 0) thread->Id = static_cast<int>(gettid());
    // The output ran dry and renders further ahead now: so are the messages
    // heard, and the next output starts there.
    if (timing.Grown != thread->Grown) {
      thread->Grown = timing.Grown;
      const Clock::duration grown = thread->OpenedWith + timing.Grown;
      renderer.SetLatency(grown);
      Clock::rep known = latency_.load(std::memory_order_relaxed);
      while (grown.count() > known &&
             !latency_.compare_exchange_weak(known, grown.count(), std::memory_order_release)) {
      }
      latency_growths_.fetch_add(1, std::memory_order_release);
    }
    // Back from a server that went away: the beat goes on on its grid in the
    // new stream.
    if (timing.NewStream) renderer.Restart(/*resumed=*/true);
    if (!thread->RateSettled.load(std::memory_order_acquire)) {
      std::fill_n(left, frames, 0.0f);
      std::fill_n(right, frames, 0.0f);
      return;
    }
    renderer.RenderBlock(left, right, frames, Clock::now(), timing.Heard);
  };
  for (const std::string& name : config_.AudioDrivers) {
    for (const NamedAudioOutput& entry : config_.Outputs) {
      if (entry.Name != name) continue;
      opened.Output = entry.Open(format, render);
      break;
    }
    if (opened.Output == nullptr) continue;
    const double rate = opened.Output->SampleRate();
    if (rate != engine.SampleRate()) {
      engine.SetSampleRate(rate);
      renderer.SetSampleRate(rate);
    }
    opened.Thread->RateSettled.store(true, std::memory_order_release);
    opened.Driver = name;
    output_proven_ = true;
    return opened;
  }
  output_proven_ = false;
  if (!no_output_reported_ && !config_.AudioDrivers.empty()) {
    // Once: a desktop without sound keeps failing the same way.
    no_output_reported_ = true;
    std::string tried;
    for (const std::string& name : config_.AudioDrivers)
      tried += (tried.empty() ? "" : ", ") + name;
    std::fprintf(stderr, "%s: no audio output (tried %s)\n", kSynthDeviceName, tried.c_str());
  }
  return opened;
}

void SynthDevice::UseOutput(OpenedOutput opened) {
  output_ = std::move(opened.Output);
  audio_thread_ = std::move(opened.Thread);
  driver_name_ = std::move(opened.Driver);
  output_running_ = true;
  ++audio_starts_;
}

MidiResult SynthDevice::StartOutput() {
  if (output_running_) return kMidiOk;
  OpenedOutput opened = OpenOutput(*engine_, *renderer_);
  if (opened.Output == nullptr) return kMidiNoDriver;
  std::lock_guard output(output_mutex_);
  UseOutput(std::move(opened));
  return kMidiOk;
}

void SynthDevice::StopOutput() {
  if (!output_running_) return;
  std::unique_ptr<AudioOutput> gone;
  {
    std::lock_guard output(output_mutex_);
    gone = std::move(output_);
    audio_thread_.reset();
  }
  gone.reset();  // waits for its audio thread, and maybe its server
  output_running_ = false;
  // What came in while the output went away still changes the synthesizer.
  renderer_->Flush();
}

bool SynthDevice::OutputIdle(Clock::time_point now, bool unheard) const {
  const auto since = [now](const std::atomic<Clock::rep>& at) {
    return now - Clock::time_point(Clock::duration(at.load()));
  };
  if (!device_open_) return since(closed_at_) >= config_.CloseGrace;
  if (since(last_note_) < config_.IdleStop) return false;
  if (!renderer_->Empty()) return false;
  // Voices do not fade while nothing renders them.
  return unheard || engine_->ActiveVoices() == 0;
}

void SynthDevice::PassUnheard(Clock::time_point now) { renderer_->PassUnheard(now - Latency()); }

void SynthDevice::WakeKeeper(bool always) {
  {
    std::lock_guard lock(keeper_mutex_);
    start_wanted_ = true;
  }
  // A running output's keeper looks by itself; no need to wake it per note.
  if (always || !output_running_) keeper_wake_.notify_all();
}

void SynthDevice::KeepOutput() {
  int realtime_thread = 0;  // the audio thread last given real-time scheduling
  int growths_told = 0;
  std::unique_lock lock(keeper_mutex_);
  while (!keeper_quit_) {
    if (!output_running_) {
      keeper_wake_.wait(lock, [this] { return keeper_quit_ || start_wanted_; });
      if (keeper_quit_) break;
      start_wanted_ = false;
      lock.unlock();
      {
        std::lock_guard change(change_mutex_);
        // With no output the notes sent meanwhile are not heard: they do not
        // wait to sound all together when one opens.
        if (device_open_ && StartOutput() != kMidiOk) PassUnheard(Clock::now());
      }
      lock.lock();
      continue;
    }
    keeper_wake_.wait_for(lock, kKeeperLook, [this] { return keeper_quit_; });
    if (keeper_quit_) break;
    // A note-on after this point restarts the output if it stops below.
    start_wanted_ = false;
    lock.unlock();
    int audio_thread = 0;
    {
      std::lock_guard change(change_mutex_);
      if (audio_thread_ != nullptr) audio_thread = audio_thread_->Id.load();
      const Clock::time_point now = Clock::now();
      const bool failed = output_ != nullptr && output_->Failed();
      // An output waiting for its server to come back hears nothing meanwhile.
      const bool unheard = output_ != nullptr && !output_->Connected();
      if (output_running_ && unheard) PassUnheard(now);
      if (output_running_ && (failed || OutputIdle(now, unheard))) StopOutput();
    }
    // Said here, off the audio thread, once for each step it grew.
    if (const int growths = LatencyGrowths(); growths != growths_told) {
      growths_told = growths;
      std::fprintf(stderr, "%s: the sound ran dry; latency now %lld ms (at most %lld)\n",
                   kSynthDeviceName, static_cast<long long>(Latency().count()),
                   static_cast<long long>(config_.MaxLatency.count()));
    }
    // An ordinary user's audio thread gets real-time scheduling this way;
    // FluidSynth asks for it itself where the process may. Each output's
    // thread is asked for once, whoever started the output.
    if (audio_thread != 0 && audio_thread != realtime_thread) {
      realtime_thread = audio_thread;
      MakeThreadRealTime(audio_thread, kAudioRealtimePriority);
    }
    lock.lock();
  }
}

// --- The device ---

MidiResult SynthDevice::Open(int id, MidiHandle& handle) {
  handle = 0;
  // Opens, font changes and the keeper's starts one at a time; no handle is
  // given out before the end, so nothing else comes between.
  std::lock_guard change(change_mutex_);
  {
    std::lock_guard lock(mutex_);
    if ((id != 0 && id != kMidiMapper) || sound_font_path_.empty()) return kMidiBadDeviceId;
    if (open_handle_ != 0) return kMidiAllocated;
    if (MidiResult r = EnsureEngine(); r != kMidiOk) return r;
    renderer_->Clear();
    // A newly opened device starts from power-on state, whatever was played before.
    engine_->PowerOn();
  }
  // An output must be known to open, or the device is of no use; once one
  // has, the next starts only when there is something to play.
  if (!output_proven_) {
    if (MidiResult r = StartOutput(); r != kMidiOk) return r;
  }
  std::lock_guard lock(mutex_);
  if (!keeper_.joinable()) keeper_ = std::thread([this] { KeepOutput(); });
  // A keeper waiting for a start must look after the output started here.
  WakeKeeper(/*always=*/true);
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
  // Nothing plays: a controller sets the synthesizer's state at once.
  renderer_->Queue(due, message, /*at_once_when_empty=*/!output_running_ && !wakes);
  if (wakes) WakeKeeper();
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
  engine_->SetGain(engine_->BaseGain() * volume / 16383.0);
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
  renderer_->Flush();
  const std::uint8_t* body = data + 1;
  const std::size_t body_length = length - 2;
  if (body_length == 0 || HandleMasterVolume(body, body_length)) return kMidiOk;
  return engine_->SysEx(body, body_length) ? kMidiOk : kMidiError;
}

MidiResult SynthDevice::UnprepareLongMessage(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  return IsOpenHandle(handle) ? kMidiOk : kMidiInvalidHandle;
}

// Like a hardware reset: pedals up, then every note released.
MidiClock::duration SynthDevice::Latency(MidiHandle handle) {
  {
    std::lock_guard lock(mutex_);
    if (!IsOpenHandle(handle)) return {};
  }
  return Latency();
}

MidiResult SynthDevice::Reset(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  renderer_->Flush();
  engine_->ReleaseAll();
  return kMidiOk;
}

// Silences at once; the output itself stops a little later on the keeper's
// thread, so no close waits for an audio thread.
MidiResult SynthDevice::Close(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  renderer_->Clear();
  engine_->Silence();
  closed_at_ = Clock::now().time_since_epoch().count();
  device_open_ = false;
  open_handle_ = 0;
  return kMidiOk;
}
