#include "synth/SynthOutputKeeper.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "rt/ThreadPriority.h"

namespace {

// How often the keeper looks whether a running output has gone idle.
constexpr auto kKeeperLook = std::chrono::milliseconds(200);
// How long a program change without notes keeps the output running.
constexpr auto kProgramChangeHold = std::chrono::seconds(2);
// The audio thread's real-time priority when RealtimeKit grants one.
constexpr int kAudioRealtimePriority = 25;

}  // namespace

SynthOutputKeeper::SynthOutputKeeper(const SynthDeviceConfig& config, SynthFontSwap& synth,
                                     GrownFn grown)
    : config_(config),
      synth_(synth),
      grown_(std::move(grown)),
      latency_(Clock::duration(config.Latency).count()) {}

SynthOutputKeeper::~SynthOutputKeeper() { Stop(); }

void SynthOutputKeeper::Stop() {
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
}

std::string SynthOutputKeeper::Driver() const {
  std::lock_guard lock(output_mutex_);
  return driver_name_;
}

std::chrono::milliseconds SynthOutputKeeper::Latency() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      Clock::duration(latency_.load(std::memory_order_acquire)));
}

SynthOutputKeeper::OpenedOutput SynthOutputKeeper::Open(SynthEngine& engine,
                                                        TimedRenderer& renderer) {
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
      const int growth = latency_growths_.load(std::memory_order_relaxed);
      grown_to_[growth % kGrowthsKept].store(grown.count(), std::memory_order_relaxed);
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

void SynthOutputKeeper::UseOutput(OpenedOutput opened) {
  output_ = std::move(opened.Output);
  audio_thread_ = std::move(opened.Thread);
  driver_name_ = std::move(opened.Driver);
  output_running_ = true;
  ++audio_starts_;
}

std::unique_ptr<AudioOutput> SynthOutputKeeper::Replace(OpenedOutput opened) {
  std::lock_guard output(output_mutex_);
  std::unique_ptr<AudioOutput> old = std::move(output_);
  audio_thread_.reset();
  output_running_ = false;
  if (opened.Output != nullptr) UseOutput(std::move(opened));
  return old;
}

MidiResult SynthOutputKeeper::Start() {
  if (output_running_) return kMidiOk;
  OpenedOutput opened = Open(*synth_.EngineInUse(), *synth_.RendererInUse());
  if (opened.Output == nullptr) return kMidiNoDriver;
  std::lock_guard output(output_mutex_);
  UseOutput(std::move(opened));
  return kMidiOk;
}

void SynthOutputKeeper::StopOutput() {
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
  synth_.RendererInUse()->Flush();
}

void SynthOutputKeeper::Closed(Clock::time_point now) {
  closed_at_ = now.time_since_epoch().count();
  device_open_ = false;
}

void SynthOutputKeeper::NoteOn(Clock::time_point now) {
  last_note_ = now.time_since_epoch().count();
}

void SynthOutputKeeper::ProgramChange(Clock::time_point now) {
  const auto held = (now - config_.IdleStop + kProgramChangeHold).time_since_epoch().count();
  if (held > last_note_) last_note_ = held;
}

bool SynthOutputKeeper::OutputIdle(Clock::time_point now, bool unheard) const {
  const auto since = [now](const std::atomic<Clock::rep>& at) {
    return now - Clock::time_point(Clock::duration(at.load()));
  };
  if (!device_open_) return since(closed_at_) >= config_.CloseGrace;
  if (since(last_note_) < config_.IdleStop) return false;
  if (!synth_.RendererInUse()->Empty()) return false;
  // Voices do not fade while nothing renders them.
  return unheard || synth_.EngineInUse()->ActiveVoices() == 0;
}

void SynthOutputKeeper::PassUnheard(Clock::time_point now) {
  synth_.RendererInUse()->PassUnheard(now - Latency());
}

void SynthOutputKeeper::Wake(bool always) {
  {
    std::lock_guard lock(keeper_mutex_);
    start_wanted_ = true;
  }
  // A running output's keeper looks by itself; no need to wake it per note.
  if (always || !output_running_) keeper_wake_.notify_all();
}

void SynthOutputKeeper::Keep() {
  if (!keeper_.joinable()) keeper_ = std::thread([this] { KeepOutput(); });
}

int SynthOutputKeeper::TellGrowths(int told) {
  const int growths = LatencyGrowths();
  // More steps than are kept between two looks: the oldest are told no more.
  for (int growth = std::max(told, growths - kGrowthsKept); growth < growths; ++growth) {
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(
        Clock::duration(grown_to_[growth % kGrowthsKept].load(std::memory_order_relaxed)));
    std::fprintf(stderr, "%s: the sound ran dry; latency now %lld ms (at most %lld)\n",
                 kSynthDeviceName, static_cast<long long>(latency.count()),
                 static_cast<long long>(config_.MaxLatency.count()));
    if (grown_) grown_(latency);
  }
  return growths;
}

void SynthOutputKeeper::KeepOutput() {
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
        if (device_open_ && Start() != kMidiOk) PassUnheard(Clock::now());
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
    growths_told = TellGrowths(growths_told);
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
