#include "synth/SynthFontSwap.h"

#include <cstdio>

#include "rt/ThreadPriority.h"
#include "synth/SoundFont.h"

TSynthFontSwap::TSynthFontSwap(TSynthContext& context, const TSynthDeviceConfig& config)
    : FContext(context),
      FSampleRate(config.SampleRate),
      FPath(config.SoundFont.empty() ? FindSoundFont(DefaultSoundFontPaths())
                                     : FindSoundFont({config.SoundFont})) {
  if (config.LoadSoundFontEarly && !FPath.empty()) {
    FLoadPending = true;
    FLoader = std::thread([this, path = FPath] { LoadEarly(path); });
  }
}

TSynthFontSwap::~TSynthFontSwap() {
  JoinLoader();
  std::lock_guard lock(FMutex);
  if (FEngine != nullptr) FEngine->Silence();
  FRenderer.reset();
  FEngine.reset();
  FLoaded.reset();
}

// Into a synthesizer of the loader's own, so that the live one, which may
// already play, is not locked while the file is read.
void TSynthFontSwap::LoadEarly(std::string path) {
  // Below the program's other threads: reading a large font keeps a core
  // busy for a second, which the window's start and the sound need more.
  RaiseCurrentThread(tpLowest);
  TSynthEngine::TFailure failure = TSynthEngine::TFailure::None;
  std::unique_ptr<TSynthEngine> loaded = TSynthEngine::Create(FContext, path, FSampleRate, failure);
  std::lock_guard lock(FMutex);
  FLoadPending = false;
  if (loaded == nullptr) {
    // Without FluidSynth the open itself fails, and says why.
    FLoadFailed = failure != TSynthEngine::TFailure::NoSynthesizer;
    return;
  }
  if (FEngine == nullptr) {
    FLoaded = std::move(loaded);
    return;
  }
  if (FEngine->TakeSoundFontOf(*loaded)) {
    ++FLoads;
  } else {
    FLoadFailed = true;
  }
  // The loader's synthesizer gives its share of the font back as it goes.
  loaded.reset();
}

void TSynthFontSwap::JoinLoader() {
  std::lock_guard lock(FLoaderMutex);
  if (FLoader.joinable()) FLoader.join();
}

std::string TSynthFontSwap::Path() const {
  std::lock_guard lock(FPathMutex);
  return FPath;
}

int TSynthFontSwap::Loads() const {
  std::lock_guard lock(FMutex);
  return FLoads;
}

const TSynthEngine* TSynthFontSwap::Engine() const {
  std::lock_guard lock(FMutex);
  return FEngine.get();
}

std::uint64_t TSynthFontSwap::LateMessages() const {
  std::lock_guard lock(FMutex);
  return FRenderer != nullptr ? FRenderer->LateMessages() : 0;
}

std::uint64_t TSynthFontSwap::SkippedNotes() const {
  std::lock_guard lock(FMutex);
  return FRenderer != nullptr ? FRenderer->SkippedNotes() : 0;
}

// The synthesizer and its sound font live as long as this object, so a
// device change only silences it.
TMidiResult TSynthFontSwap::Ensure(TClock::duration latency) {
  if (FEngine != nullptr) return kMidiOk;
  if (FLoadFailed) return kMidiNotEnabled;
  std::unique_ptr<TSynthEngine> engine;
  if (FLoaded != nullptr) {
    engine = std::move(FLoaded);
    ++FLoads;
  } else {
    // Without a font while the early load runs: it hands its font over.
    TSynthEngine::TFailure failure = TSynthEngine::TFailure::None;
    std::string reason;
    engine = TSynthEngine::Create(FContext, FLoadPending ? std::string() : FPath, FSampleRate,
                                  failure, &reason);
    if (engine == nullptr && failure == TSynthEngine::TFailure::NoSynthesizer) {
      // The open fails with its error number; the terminal gets the reason.
      if (!reason.empty())
        std::fprintf(stderr, "%s: the synthesizer could not be started: %s\n", kSynthDeviceName,
                     reason.c_str());
      return kMidiNoMemory;
    }
    if (engine == nullptr) return kMidiNotEnabled;
    if (!FLoadPending) ++FLoads;
  }
  FRenderer = std::make_unique<TTimedRenderer>(*engine, FSampleRate, latency);
  FEngine = std::move(engine);
  return kMidiOk;
}

TSynthFontSwap::TLoaded TSynthFontSwap::Load(const std::string& path, TClock::duration latency,
                                             std::string& reason) {
  JoinLoader();
  TLoaded loaded;
  TSynthEngine::TFailure failure = TSynthEngine::TFailure::None;
  std::string said;
  loaded.Engine = TSynthEngine::Create(FContext, path, FSampleRate, failure, &said);
  if (loaded.Engine == nullptr) {
    const bool started = failure != TSynthEngine::TFailure::NoSynthesizer;
    reason = std::string(started ? "FluidSynth could not load it" : "FluidSynth could not start") +
             (said.empty() ? "" : ": " + said);
    return loaded;
  }
  loaded.Engine->PowerOn();
  loaded.Renderer = std::make_unique<TTimedRenderer>(*loaded.Engine, FSampleRate, latency);
  return loaded;
}

TSynthFontSwap::TLoaded TSynthFontSwap::Replace(TLoaded loaded, const std::string& path) {
  TLoaded old{std::move(FEngine), std::move(FRenderer)};
  FLoaded.reset();
  FLoadFailed = false;
  FRenderer = std::move(loaded.Renderer);
  FEngine = std::move(loaded.Engine);
  {
    std::lock_guard lock(FPathMutex);
    FPath = path;
  }
  ++FLoads;
  return old;
}
