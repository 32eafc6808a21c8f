#include "synth/SynthFontSwap.h"

#include "rt/ThreadPriority.h"
#include "synth/SoundFont.h"

SynthFontSwap::SynthFontSwap(TSynthContext& context, const SynthDeviceConfig& config)
    : context_(context),
      sample_rate_(config.SampleRate),
      path_(config.SoundFont.empty() ? FindSoundFont(DefaultSoundFontPaths())
                                     : FindSoundFont({config.SoundFont})) {
  if (config.LoadSoundFontEarly && !path_.empty()) {
    load_pending_ = true;
    loader_ = std::thread([this, path = path_] { LoadEarly(path); });
  }
}

SynthFontSwap::~SynthFontSwap() {
  JoinLoader();
  std::lock_guard lock(mutex_);
  if (engine_ != nullptr) engine_->Silence();
  renderer_.reset();
  engine_.reset();
  loaded_.reset();
}

// Into a synthesizer of the loader's own, so that the live one, which may
// already play, is not locked while the file is read.
void SynthFontSwap::LoadEarly(std::string path) {
  // Below the program's other threads: reading a large font keeps a core
  // busy for a second, which the window's start and the sound need more.
  RaiseCurrentThread(tpLowest);
  SynthEngine::Failure failure = SynthEngine::Failure::None;
  std::unique_ptr<SynthEngine> loaded = SynthEngine::Create(context_, path, sample_rate_, failure);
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
    ++loads_;
  } else {
    load_failed_ = true;
  }
  // The loader's synthesizer gives its share of the font back as it goes.
  loaded.reset();
}

void SynthFontSwap::JoinLoader() {
  std::lock_guard lock(loader_mutex_);
  if (loader_.joinable()) loader_.join();
}

std::string SynthFontSwap::Path() const {
  std::lock_guard lock(path_mutex_);
  return path_;
}

int SynthFontSwap::Loads() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

const SynthEngine* SynthFontSwap::Engine() const {
  std::lock_guard lock(mutex_);
  return engine_.get();
}

std::uint64_t SynthFontSwap::LateMessages() const {
  std::lock_guard lock(mutex_);
  return renderer_ != nullptr ? renderer_->LateMessages() : 0;
}

std::uint64_t SynthFontSwap::SkippedNotes() const {
  std::lock_guard lock(mutex_);
  return renderer_ != nullptr ? renderer_->SkippedNotes() : 0;
}

// The synthesizer and its sound font live as long as this object, so a
// device change only silences it.
MidiResult SynthFontSwap::Ensure(Clock::duration latency) {
  if (engine_ != nullptr) return kMidiOk;
  if (load_failed_) return kMidiNotEnabled;
  std::unique_ptr<SynthEngine> engine;
  if (loaded_ != nullptr) {
    engine = std::move(loaded_);
    ++loads_;
  } else {
    // Without a font while the early load runs: it hands its font over.
    SynthEngine::Failure failure = SynthEngine::Failure::None;
    engine = SynthEngine::Create(context_, load_pending_ ? std::string() : path_, sample_rate_,
                                 failure);
    if (engine == nullptr)
      return failure == SynthEngine::Failure::NoSoundFont ? kMidiNotEnabled : kMidiNoMemory;
    if (!load_pending_) ++loads_;
  }
  renderer_ = std::make_unique<TimedRenderer>(*engine, sample_rate_, latency);
  engine_ = std::move(engine);
  return kMidiOk;
}

SynthFontSwap::Loaded SynthFontSwap::Load(const std::string& path, Clock::duration latency,
                                          std::string& reason) {
  JoinLoader();
  Loaded loaded;
  SynthEngine::Failure failure = SynthEngine::Failure::None;
  std::string said;
  loaded.Engine = SynthEngine::Create(context_, path, sample_rate_, failure, &said);
  if (loaded.Engine == nullptr) {
    reason = failure == SynthEngine::Failure::NoSynthesizer ? "FluidSynth could not start"
             : said.empty()                                 ? "FluidSynth could not load it"
                                                            : "FluidSynth could not load it: " + said;
    return loaded;
  }
  loaded.Engine->PowerOn();
  loaded.Renderer = std::make_unique<TimedRenderer>(*loaded.Engine, sample_rate_, latency);
  return loaded;
}

SynthFontSwap::Loaded SynthFontSwap::Replace(Loaded loaded, const std::string& path) {
  Loaded old{std::move(engine_), std::move(renderer_)};
  loaded_.reset();
  load_failed_ = false;
  renderer_ = std::move(loaded.Renderer);
  engine_ = std::move(loaded.Engine);
  {
    std::lock_guard lock(path_mutex_);
    path_ = path;
  }
  ++loads_;
  return old;
}
