#include "tests/support/ManualAudioOutput.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct ManualAudioOutput::State {
  std::mutex Mutex;  // held through a Render, so an output never goes mid-block
  Output* Open = nullptr;
  AudioFormat LastFormat;
};

// A thread that runs one job at a time for Render, so the device sees its
// blocks come from an audio thread, as from any output.
class ManualAudioOutput::Output final : public AudioOutput {
 public:
  Output(const AudioFormat& format, RenderFn render, std::shared_ptr<State> state)
      : rate_(format.SampleRate),
        render_(std::move(render)),
        state_(std::move(state)),
        start_(Clock::now()),
        thread_([this] { Run(); }) {
    std::lock_guard lock(state_->Mutex);
    state_->Open = this;
    state_->LastFormat = format;
  }
  ~Output() override {
    {
      std::lock_guard lock(state_->Mutex);
      // A font change opens the next output before this one goes.
      if (state_->Open == this) state_->Open = nullptr;
    }
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  bool Failed() const override { return false; }
  double SampleRate() const override { return rate_; }
  Clock::time_point Start() const { return start_; }
  // The caller holds state_->Mutex.
  void Grow(Clock::duration step) { grown_ += step; }

  // The caller holds state_->Mutex.
  void Render(float* left, float* right, int frames) {
    // When the first of these frames is heard, from now.
    const auto heard_at =
        start_ + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(static_cast<double>(rendered_) / rate_));
    RunOnThread([&] { render_(left, right, frames, {heard_at - Clock::now(), false, grown_}); });
    rendered_ += frames;
  }

  // The caller holds state_->Mutex.
  void RenderThrough(Clock::time_point when) {
    std::vector<float> left(480), right(480);
    while (start_ + std::chrono::duration<double>(static_cast<double>(rendered_) / rate_) <= when)
      Render(left.data(), right.data(), 480);
  }

 private:
  void RunOnThread(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    job_ = std::move(job);
    wake_.notify_all();
    wake_.wait(lock, [this] { return !job_; });
  }

  void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return quit_ || job_; });
      if (quit_) return;
      job_();
      job_ = nullptr;
      wake_.notify_all();
    }
  }

  const double rate_;
  const RenderFn render_;
  const std::shared_ptr<State> state_;
  const Clock::time_point start_;
  std::int64_t rendered_ = 0;  // under state_->Mutex
  Clock::duration grown_{};    // under state_->Mutex
  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<void()> job_;  // under mutex_
  bool quit_ = false;          // under mutex_
  std::thread thread_;         // last: starts once the rest is set
};

ManualAudioOutput::ManualAudioOutput() : state_(std::make_shared<State>()) {}
ManualAudioOutput::~ManualAudioOutput() = default;

NamedAudioOutput ManualAudioOutput::Named() {
  return {"manual", [state = state_](const AudioFormat& format, AudioOutput::RenderFn render) {
            return std::make_unique<Output>(format, std::move(render), state);
          }};
}

bool ManualAudioOutput::Render(float* left, float* right, int frames) {
  std::lock_guard lock(state_->Mutex);
  if (state_->Open == nullptr) return false;
  state_->Open->Render(left, right, frames);
  return true;
}

bool ManualAudioOutput::RenderThrough(AudioOutput::Clock::time_point when) {
  std::lock_guard lock(state_->Mutex);
  if (state_->Open == nullptr) return false;
  state_->Open->RenderThrough(when);
  return true;
}

AudioOutput::Clock::time_point ManualAudioOutput::FirstFrameHeard() const {
  std::lock_guard lock(state_->Mutex);
  return state_->Open != nullptr ? state_->Open->Start() : AudioOutput::Clock::time_point{};
}

bool ManualAudioOutput::Grow(AudioOutput::Clock::duration step) {
  std::lock_guard lock(state_->Mutex);
  if (state_->Open == nullptr) return false;
  state_->Open->Grow(step);
  return true;
}

AudioFormat ManualAudioOutput::LastFormat() const {
  std::lock_guard lock(state_->Mutex);
  return state_->LastFormat;
}

SynthDeviceConfig RenderedByHand(ManualAudioOutput& output) {
  SynthDeviceConfig config;
  config.AudioDrivers = {"manual"};
  config.Outputs = {output.Named()};
  config.IdleStop = config.CloseGrace = std::chrono::hours(24);
  return config;
}
