#include "tests/support/ManualAudioOutput.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct TManualAudioOutput::State {
  std::mutex Mutex;  // held through a Render, so an output never goes mid-block
  Output* Open = nullptr;
  TAudioFormat LastFormat;
};

// A thread that runs one job at a time for Render, so the device sees its
// blocks come from an audio thread, as from any output.
class TManualAudioOutput::Output final : public TAudioOutput {
 public:
  Output(const TAudioFormat& format, TRenderFn render, std::shared_ptr<State> state)
      : FRate(format.SampleRate),
        FRender(std::move(render)),
        FState(std::move(state)),
        FStart(TClock::now()),
        FThread([this] { Run(); }) {
    std::lock_guard lock(FState->Mutex);
    FState->Open = this;
    FState->LastFormat = format;
  }
  ~Output() override {
    {
      std::lock_guard lock(FState->Mutex);
      // A font change opens the next output before this one goes.
      if (FState->Open == this) FState->Open = nullptr;
    }
    {
      std::lock_guard lock(FMutex);
      FQuit = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  bool Failed() const override { return false; }
  double SampleRate() const override { return FRate; }
  TClock::time_point Start() const { return FStart; }
  // The caller holds FState->Mutex.
  void Grow(TClock::duration step) { FGrown += step; }

  // The caller holds FState->Mutex.
  void Render(float* left, float* right, int frames) {
    // When the first of these frames is heard, from now.
    const auto heardAt =
        FStart + std::chrono::duration_cast<TClock::duration>(
                     std::chrono::duration<double>(static_cast<double>(FRendered) / FRate));
    RunOnThread([&] { FRender(left, right, frames, {heardAt - TClock::now(), false, FGrown}); });
    FRendered += frames;
  }

  // The caller holds FState->Mutex.
  void RenderThrough(TClock::time_point when) {
    std::vector<float> left(480), right(480);
    while (FStart + std::chrono::duration<double>(static_cast<double>(FRendered) / FRate) <= when)
      Render(left.data(), right.data(), 480);
  }

 private:
  void RunOnThread(std::function<void()> job) {
    std::unique_lock lock(FMutex);
    FJob = std::move(job);
    FWake.notify_all();
    FWake.wait(lock, [this] { return !FJob; });
  }

  void Run() {
    std::unique_lock lock(FMutex);
    while (true) {
      FWake.wait(lock, [this] { return FQuit || FJob; });
      if (FQuit) return;
      FJob();
      FJob = nullptr;
      FWake.notify_all();
    }
  }

  const double FRate;
  const TRenderFn FRender;
  const std::shared_ptr<State> FState;
  const TClock::time_point FStart;
  std::int64_t FRendered = 0;  // under FState->Mutex
  TClock::duration FGrown{};   // under FState->Mutex
  std::mutex FMutex;
  std::condition_variable FWake;
  std::function<void()> FJob;  // under FMutex
  bool FQuit = false;          // under FMutex
  std::thread FThread;         // last: starts once the rest is set
};

TManualAudioOutput::TManualAudioOutput() : FState(std::make_shared<State>()) {}
TManualAudioOutput::~TManualAudioOutput() = default;

TNamedAudioOutput TManualAudioOutput::Named() {
  return {"manual", [state = FState](const TAudioFormat& format, TAudioOutput::TRenderFn render) {
            return std::make_unique<Output>(format, std::move(render), state);
          }};
}

bool TManualAudioOutput::Render(float* left, float* right, int frames) {
  std::lock_guard lock(FState->Mutex);
  if (FState->Open == nullptr) return false;
  FState->Open->Render(left, right, frames);
  return true;
}

bool TManualAudioOutput::RenderThrough(TAudioOutput::TClock::time_point when) {
  std::lock_guard lock(FState->Mutex);
  if (FState->Open == nullptr) return false;
  FState->Open->RenderThrough(when);
  return true;
}

TAudioOutput::TClock::time_point TManualAudioOutput::FirstFrameHeard() const {
  std::lock_guard lock(FState->Mutex);
  return FState->Open != nullptr ? FState->Open->Start() : TAudioOutput::TClock::time_point{};
}

bool TManualAudioOutput::Grow(TAudioOutput::TClock::duration step) {
  std::lock_guard lock(FState->Mutex);
  if (FState->Open == nullptr) return false;
  FState->Open->Grow(step);
  return true;
}

TAudioFormat TManualAudioOutput::LastFormat() const {
  std::lock_guard lock(FState->Mutex);
  return FState->LastFormat;
}

TSynthDeviceConfig RenderedByHand(TManualAudioOutput& output) {
  TSynthDeviceConfig config;
  config.AudioDrivers = {"manual"};
  config.Outputs = {output.Named()};
  config.IdleStop = config.CloseGrace = std::chrono::hours(24);
  return config;
}
