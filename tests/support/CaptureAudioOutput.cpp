#include "tests/support/CaptureAudioOutput.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

class Capture final : public AudioOutput {
 public:
  Capture(const AudioFormat& format, RenderFn render, CapturedAudio* captured)
      : format_(format), render_(std::move(render)), captured_(captured), thread_([this] { Run(); }) {}
  ~Capture() override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  bool Failed() const override { return false; }
  bool Connected() const override { return captured_ == nullptr || !captured_->ServerAway(); }
  double SampleRate() const override { return format_.SampleRate; }

 private:
  void Run() {
    const int frames = format_.BlockFrames;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(frames / format_.SampleRate));
    std::vector<float> left(frames), right(frames);
    auto deadline = Clock::now();
    std::unique_lock lock(mutex_);
    bool new_stream = false;
    while (!quit_) {
      lock.unlock();
      if (Connected()) {
        render_(left.data(), right.data(), frames, {std::nullopt, new_stream});
        new_stream = false;
        if (captured_ != nullptr) captured_->Append(left.data(), right.data(), frames);
      } else {
        new_stream = true;
      }
      lock.lock();
      deadline += period;
      wake_.wait_until(lock, deadline, [this] { return quit_; });
    }
  }

  const AudioFormat format_;
  const RenderFn render_;
  CapturedAudio* const captured_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false;
  std::thread thread_;  // last: starts once the rest is set
};

}  // namespace

void CapturedAudio::Append(const float* left, const float* right, int frames) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < frames; ++i) {
    frames_.push_back(left[i]);
    frames_.push_back(right[i]);
  }
}

std::vector<float> CapturedAudio::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

void CapturedAudio::SetServerAway(bool away) {
  std::lock_guard lock(mutex_);
  away_ = away;
}

bool CapturedAudio::ServerAway() const {
  std::lock_guard lock(mutex_);
  return away_;
}

NamedAudioOutput CaptureAudioOutput(CapturedAudio* captured) {
  return {"capture", [captured](const AudioFormat& format, AudioOutput::RenderFn render) {
            return std::make_unique<Capture>(format, std::move(render), captured);
          }};
}
