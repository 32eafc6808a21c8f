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

TSynthOutputKeeper::TSynthOutputKeeper(const TSynthDeviceConfig& config, TSynthFontSwap& synth,
                                       TGrownFn grown)
    : FConfig(config),
      FSynth(synth),
      FGrown(std::move(grown)),
      FLatency(TClock::duration(config.Latency).count()) {}

TSynthOutputKeeper::~TSynthOutputKeeper() { Stop(); }

void TSynthOutputKeeper::Stop() {
  if (FKeeper.joinable()) {
    {
      std::lock_guard lock(FKeeperMutex);
      FKeeperQuit = true;
    }
    FKeeperWake.notify_all();
    FKeeper.join();
  }
  std::lock_guard change(FChangeMutex);
  StopOutput();
}

std::string TSynthOutputKeeper::Driver() const {
  std::lock_guard lock(FOutputMutex);
  return FDriverName;
}

std::chrono::milliseconds TSynthOutputKeeper::Latency() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      TClock::duration(FLatency.load(std::memory_order_acquire)));
}

TSynthOutputKeeper::TOpenedOutput TSynthOutputKeeper::Open(TSynthEngine& engine,
                                                           TTimedRenderer& renderer) {
  TOpenedOutput opened;
  opened.Thread = std::make_shared<TAudioThread>();
  renderer.Restart();
  // Where an earlier output grew its buffer, this one starts there.
  const TClock::duration latency = Latency();
  renderer.SetLatency(latency);
  opened.Thread->OpenedWith = latency;
  TAudioFormat format{FConfig.SampleRate, FConfig.PeriodSize, FConfig.Periods};
  format.Buffer =
      std::chrono::duration_cast<std::chrono::microseconds>(latency - kLatencyOverBuffer);
  format.MaxBuffer = std::chrono::duration_cast<std::chrono::microseconds>(
      std::max<TClock::duration>(FConfig.MaxLatency, latency) - kLatencyOverBuffer);
  // Each output renders the synthesizer it was opened for: during a font
  // change the old output and the new one render side by side, each its own.
  const TAudioOutput::TRenderFn render = [this, &renderer, thread = opened.Thread](
                                             float* left, float* right, int frames,
                                             const TAudioOutput::TBlockTiming& timing) {
    if (thread->Id.load(std::memory_order_relaxed) == 0) thread->Id = static_cast<int>(gettid());
    // The output ran dry and renders further ahead now: so are the messages
    // heard, and the next output starts there.
    if (timing.Grown != thread->Grown) {
      thread->Grown = timing.Grown;
      const TClock::duration grown = thread->OpenedWith + timing.Grown;
      renderer.SetLatency(grown);
      TClock::rep known = FLatency.load(std::memory_order_relaxed);
      while (grown.count() > known &&
             !FLatency.compare_exchange_weak(known, grown.count(), std::memory_order_release)) {
      }
      const int growth = FLatencyGrowths.load(std::memory_order_relaxed);
      FGrownTo[growth % kGrowthsKept].store(grown.count(), std::memory_order_relaxed);
      FLatencyGrowths.fetch_add(1, std::memory_order_release);
    }
    // Back from a server that went away: the beat goes on on its grid in the
    // new stream.
    if (timing.NewStream) renderer.Restart(/*resumed=*/true);
    if (!thread->RateSettled.load(std::memory_order_acquire)) {
      std::fill_n(left, frames, 0.0f);
      std::fill_n(right, frames, 0.0f);
      return;
    }
    renderer.RenderBlock(left, right, frames, TClock::now(), timing.Heard);
  };
  for (const std::string& name : FConfig.AudioDrivers) {
    for (const TNamedAudioOutput& entry : FConfig.Outputs) {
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
    FOutputProven = true;
    return opened;
  }
  FOutputProven = false;
  if (!FNoOutputReported && !FConfig.AudioDrivers.empty()) {
    // Once: a desktop without sound keeps failing the same way.
    FNoOutputReported = true;
    std::string tried;
    for (const std::string& name : FConfig.AudioDrivers)
      tried += (tried.empty() ? "" : ", ") + name;
    std::fprintf(stderr, "%s: no audio output (tried %s)\n", kSynthDeviceName, tried.c_str());
  }
  return opened;
}

void TSynthOutputKeeper::UseOutput(TOpenedOutput opened) {
  FOutput = std::move(opened.Output);
  FAudioThread = std::move(opened.Thread);
  FDriverName = std::move(opened.Driver);
  FOutputRunning = true;
  ++FAudioStarts;
}

std::unique_ptr<TAudioOutput> TSynthOutputKeeper::Replace(TOpenedOutput opened) {
  std::lock_guard output(FOutputMutex);
  std::unique_ptr<TAudioOutput> old = std::move(FOutput);
  FAudioThread.reset();
  FOutputRunning = false;
  if (opened.Output != nullptr) UseOutput(std::move(opened));
  return old;
}

TMidiResult TSynthOutputKeeper::Start() {
  if (FOutputRunning) return kMidiOk;
  TOpenedOutput opened = Open(*FSynth.EngineInUse(), *FSynth.RendererInUse());
  if (opened.Output == nullptr) return kMidiNoDriver;
  std::lock_guard output(FOutputMutex);
  UseOutput(std::move(opened));
  return kMidiOk;
}

void TSynthOutputKeeper::StopOutput() {
  if (!FOutputRunning) return;
  std::unique_ptr<TAudioOutput> gone;
  {
    std::lock_guard output(FOutputMutex);
    gone = std::move(FOutput);
    FAudioThread.reset();
  }
  gone.reset();  // waits for its audio thread, and maybe its server
  FOutputRunning = false;
  // What came in while the output went away still changes the synthesizer.
  FSynth.RendererInUse()->Flush();
}

void TSynthOutputKeeper::Closed(TClock::time_point now) {
  FClosedAt = now.time_since_epoch().count();
  FDeviceOpen = false;
}

void TSynthOutputKeeper::NoteOn(TClock::time_point now) {
  FLastNote = now.time_since_epoch().count();
}

void TSynthOutputKeeper::ProgramChange(TClock::time_point now) {
  const auto held = (now - FConfig.IdleStop + kProgramChangeHold).time_since_epoch().count();
  if (held > FLastNote) FLastNote = held;
}

bool TSynthOutputKeeper::OutputIdle(TClock::time_point now, bool unheard) const {
  const auto since = [now](const std::atomic<TClock::rep>& at) {
    return now - TClock::time_point(TClock::duration(at.load()));
  };
  if (!FDeviceOpen) return since(FClosedAt) >= FConfig.CloseGrace;
  if (since(FLastNote) < FConfig.IdleStop) return false;
  if (!FSynth.RendererInUse()->Empty()) return false;
  // Voices do not fade while nothing renders them.
  return unheard || FSynth.EngineInUse()->ActiveVoices() == 0;
}

void TSynthOutputKeeper::PassUnheard(TClock::time_point now) {
  FSynth.RendererInUse()->PassUnheard(now - Latency());
}

void TSynthOutputKeeper::Wake(bool always) {
  {
    std::lock_guard lock(FKeeperMutex);
    FStartWanted = true;
  }
  // A running output's keeper looks by itself; no need to wake it per note.
  if (always || !FOutputRunning) FKeeperWake.notify_all();
}

void TSynthOutputKeeper::Keep() {
  if (!FKeeper.joinable()) FKeeper = std::thread([this] { KeepOutput(); });
}

int TSynthOutputKeeper::TellGrowths(int told) {
  const int growths = LatencyGrowths();
  // More steps than are kept between two looks: the oldest are told no more.
  for (int growth = std::max(told, growths - kGrowthsKept); growth < growths; ++growth) {
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(
        TClock::duration(FGrownTo[growth % kGrowthsKept].load(std::memory_order_relaxed)));
    std::fprintf(stderr, "%s: the sound ran dry; latency now %lld ms (at most %lld)\n",
                 kSynthDeviceName, static_cast<long long>(latency.count()),
                 static_cast<long long>(FConfig.MaxLatency.count()));
    if (FGrown) FGrown(latency);
  }
  return growths;
}

void TSynthOutputKeeper::KeepOutput() {
  int realtimeThread = 0;  // the audio thread last given real-time scheduling
  int growthsTold = 0;
  std::unique_lock lock(FKeeperMutex);
  while (!FKeeperQuit) {
    if (!FOutputRunning) {
      FKeeperWake.wait(lock, [this] { return FKeeperQuit || FStartWanted; });
      if (FKeeperQuit) break;
      FStartWanted = false;
      lock.unlock();
      {
        std::lock_guard change(FChangeMutex);
        // With no output the notes sent meanwhile are not heard: they do not
        // wait to sound all together when one opens.
        if (FDeviceOpen && Start() != kMidiOk) PassUnheard(TClock::now());
      }
      lock.lock();
      continue;
    }
    FKeeperWake.wait_for(lock, kKeeperLook, [this] { return FKeeperQuit; });
    if (FKeeperQuit) break;
    // A note-on after this point restarts the output if it stops below.
    FStartWanted = false;
    lock.unlock();
    int audioThread = 0;
    {
      std::lock_guard change(FChangeMutex);
      if (FAudioThread != nullptr) audioThread = FAudioThread->Id.load();
      const TClock::time_point now = TClock::now();
      const bool failed = FOutput != nullptr && FOutput->Failed();
      // An output waiting for its server to come back hears nothing meanwhile.
      const bool unheard = FOutput != nullptr && !FOutput->Connected();
      if (FOutputRunning && unheard) PassUnheard(now);
      if (FOutputRunning && (failed || OutputIdle(now, unheard))) StopOutput();
    }
    // Said here, off the audio thread, once for each step it grew.
    growthsTold = TellGrowths(growthsTold);
    // An ordinary user's audio thread gets real-time scheduling this way;
    // FluidSynth asks for it itself where the process may. Each output's
    // thread is asked for once, whoever started the output.
    if (audioThread != 0 && audioThread != realtimeThread) {
      realtimeThread = audioThread;
      MakeThreadRealTime(audioThread, kAudioRealtimePriority);
    }
    lock.lock();
  }
}
