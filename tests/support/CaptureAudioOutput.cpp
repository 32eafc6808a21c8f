/*
 * A fake audio output. Each open builds a TCapture whose own thread renders one block per period
 * and appends it to a shared TCapturedAudio. Periods are timed with absolute deadlines, so time
 * spent rendering does not slow the pace. TCapturedAudio guards its frames and its away flag with
 * a mutex, so the render thread and the test can use it at the same time, and it collects frames
 * across every start.
 */
#include "tests/support/CaptureAudioOutput.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

class TCapture final : public TAudioOutput {
 public:
  TCapture(const TAudioFormat& format, TRenderFn render, TCapturedAudio* captured)
      : FFormat(format),
        FRender(std::move(render)),
        FCaptured(captured),
        FThread([this] { Run(); }) {}
  // FQuit is set under the lock before the notify, so Run cannot miss it between its check and its
  // wait. Join makes sure no render runs after the members are destroyed.
  ~TCapture() override {
    {
      std::lock_guard lock(FMutex);
      FQuit = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  bool Failed() const override { return false; }
  // Without a capture target, the output always counts as connected.
  bool Connected() const override { return FCaptured == nullptr || !FCaptured->ServerAway(); }
  double SampleRate() const override { return FFormat.SampleRate; }

 private:
  void Run() {
    const int frames = FFormat.BlockFrames;
    // For example, 480 frames at 48000 Hz gives a 10 ms period.
    const auto period = std::chrono::duration_cast<TClock::duration>(
        std::chrono::duration<double>(frames / FFormat.SampleRate));
    std::vector<float> left(frames), right(frames);
    auto deadline = TClock::now();
    std::unique_lock lock(FMutex);
    bool newStream = false;
    while (!FQuit) {
      // The mutex is released during rendering, so the destructor can set FQuit without waiting
      // for a render to finish.
      lock.unlock();
      if (Connected()) {
        FRender(left.data(), right.data(), frames, {std::nullopt, newStream});
        newStream = false;
        if (FCaptured != nullptr) FCaptured->Append(left.data(), right.data(), frames);
      } else {
        // While the server is away nothing is rendered; the next render after it returns is
        // flagged as a new stream.
        newStream = true;
      }
      lock.lock();
      // The deadline moves one period past the previous one rather than past now. After a slow
      // block the wait returns at once, letting the thread catch up.
      deadline += period;
      FWake.wait_until(lock, deadline, [this] { return FQuit; });
    }
  }

  const TAudioFormat FFormat;
  const TRenderFn FRender;
  TCapturedAudio* const FCaptured;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FQuit = false;
  std::thread FThread;  // last: starts once the rest is set
};

}  // namespace

void TCapturedAudio::Append(const float* left, const float* right, int frames) {
  std::lock_guard lock(FMutex);
  for (int i = 0; i < frames; ++i) {
    FFrames.push_back(left[i]);
    FFrames.push_back(right[i]);
  }
}

std::vector<float> TCapturedAudio::Frames() const {
  std::lock_guard lock(FMutex);
  // Returns a copy, so the caller can read it while appends continue.
  return FFrames;
}

void TCapturedAudio::SetServerAway(bool away) {
  std::lock_guard lock(FMutex);
  FAway = away;
}

bool TCapturedAudio::ServerAway() const {
  std::lock_guard lock(FMutex);
  return FAway;
}

TNamedAudioOutput CaptureAudioOutput(TCapturedAudio* captured) {
  return {"capture", [captured](const TAudioFormat& format, TAudioOutput::TRenderFn render) {
            return std::make_unique<TCapture>(format, std::move(render), captured);
          }};
}
