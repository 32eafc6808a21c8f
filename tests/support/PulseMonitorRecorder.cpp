#include "tests/support/PulseMonitorRecorder.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

using TClock = TPulseMonitorRecorder::TClock;
constexpr auto kConnectTimeout = std::chrono::seconds(5);
// 10 ms fragments: small enough to time each, large enough not to ask the
// server for a lower latency than the player's.
constexpr std::uint32_t kFragmentBytes = 480 * 2 * sizeof(float);

bool Ended(pa_context_state_t state) {
  return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}
bool Ended(pa_stream_state_t state) {
  return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}

}  // namespace

struct TPulseMonitorRecorder::State {
  // The frames read by the end of a read, and when frame 0 was played as
  // seen from that read: seconds on the monotonic clock.
  struct TTimed {
    std::int64_t End;
    double Origin;
  };

  pa_mainloop* Loop = pa_mainloop_new();  // before the thread, which alone runs it
  pa_context* Context = nullptr;
  pa_stream* Stream = nullptr;
  std::atomic<bool> Quit{false};
  std::atomic<bool> Started{false};
  std::atomic<bool> Finished{false};  // the thread gave up, or the server went away
  std::thread Thread;

  mutable std::mutex Mutex;
  std::vector<float> Frames;  // under Mutex
  std::vector<TTimed> Timing;  // under Mutex

  ~State() {
    if (Thread.joinable()) {
      Quit.store(true, std::memory_order_release);
      if (Loop != nullptr) pa_mainloop_wakeup(Loop);
      Thread.join();
    }
    if (Stream != nullptr) {
      pa_stream_set_read_callback(Stream, nullptr, nullptr);
      pa_stream_disconnect(Stream);
      pa_stream_unref(Stream);
    }
    if (Context != nullptr) {
      pa_context_disconnect(Context);
      pa_context_unref(Context);
    }
    if (Loop != nullptr) pa_mainloop_free(Loop);
  }

  bool Lost() const {
    return Ended(pa_context_get_state(Context)) ||
           (Stream != nullptr && Ended(pa_stream_get_state(Stream)));
  }

  bool Turn(int timeoutUsec) {
    if (pa_mainloop_prepare(Loop, timeoutUsec) < 0) return false;
    if (Quit.load(std::memory_order_acquire)) pa_mainloop_wakeup(Loop);
    return pa_mainloop_poll(Loop) >= 0 && pa_mainloop_dispatch(Loop) >= 0;
  }

  template <typename Done>
  bool IterateUntil(Done done, TClock::time_point deadline) {
    while (!done()) {
      if (Lost() || Quit.load(std::memory_order_acquire)) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - TClock::now());
      if (left.count() <= 0 || !Turn(static_cast<int>(left.count()))) return false;
    }
    return true;
  }

  void Run() {
    const auto deadline = TClock::now() + kConnectTimeout;
    if (Loop == nullptr) return;
    Context = pa_context_new(pa_mainloop_get_api(Loop), "Velmora test recorder");
    if (Context == nullptr ||
        pa_context_connect(Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        !IterateUntil([this] { return pa_context_get_state(Context) == PA_CONTEXT_READY; },
                      deadline))
      return;
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kRate, 2};
    Stream = pa_stream_new(Context, "monitor", &format, nullptr);
    if (Stream == nullptr) return;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = kFragmentBytes;
    pa_stream_set_read_callback(
        Stream, [](pa_stream*, std::size_t, void* self) { static_cast<State*>(self)->Read(); },
        this);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(Stream, "@DEFAULT_MONITOR@", &attr, flags) < 0 ||
        !IterateUntil([this] { return pa_stream_get_state(Stream) == PA_STREAM_READY; },
                      deadline))
      return;
    Started.store(true, std::memory_order_release);
    while (!Quit.load(std::memory_order_acquire) && !Lost())
      if (!Turn(-1)) return;
  }

  void Read() {
    std::int64_t read = 0;
    while (pa_stream_readable_size(Stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(Stream, &data, &bytes) < 0 || bytes == 0) break;
      const auto frames = static_cast<std::int64_t>(bytes / (2 * sizeof(float)));
      {
        std::lock_guard lock(Mutex);
        if (data != nullptr) {
          const auto* samples = static_cast<const float*>(data);
          Frames.insert(Frames.end(), samples, samples + 2 * frames);
        } else {
          Frames.resize(Frames.size() + 2 * frames, 0.0f);  // a hole: silence
        }
      }
      read += frames;
      pa_stream_drop(Stream);
    }
    if (read == 0) return;
    const double now = std::chrono::duration<double>(TClock::now().time_since_epoch()).count();
    std::lock_guard lock(Mutex);
    const auto end = static_cast<std::int64_t>(Frames.size() / 2);
    Timing.push_back({end, now - static_cast<double>(end) / kRate});
  }
};

TPulseMonitorRecorder::TPulseMonitorRecorder() : FState(std::make_unique<State>()) {
  FState->Thread = std::thread([state = FState.get()] {
    state->Run();
    state->Finished.store(true, std::memory_order_release);
  });
  while (!Started() && !FState->Finished.load(std::memory_order_acquire))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TPulseMonitorRecorder::~TPulseMonitorRecorder() = default;

bool TPulseMonitorRecorder::Started() const {
  return FState->Started.load(std::memory_order_acquire);
}

std::int64_t TPulseMonitorRecorder::Recorded() const {
  std::lock_guard lock(FState->Mutex);
  return static_cast<std::int64_t>(FState->Frames.size() / 2);
}

std::vector<float> TPulseMonitorRecorder::Frames() const {
  std::lock_guard lock(FState->Mutex);
  return FState->Frames;
}

// The monitor hands over each block as the sink plays it, in real time once
// it runs (it may take a second or more to begin): the frames read by then
// were played when a read returns, or a little earlier, by as much as the
// reading thread woke up late. The earliest of the last second's reads
// tells when frame 0 was played.
TPulseMonitorRecorder::TClock::time_point TPulseMonitorRecorder::FrameTime(
    std::int64_t frame) const {
  std::lock_guard lock(FState->Mutex);
  const auto& timing = FState->Timing;
  if (timing.empty()) return {};
  const std::int64_t from = timing.back().End - kRate;
  double origin = timing.back().Origin;
  for (auto t = timing.rbegin(); t != timing.rend() && t->End >= from; ++t)
    origin = std::min(origin, t->Origin);
  const double seconds = origin + static_cast<double>(frame) / kRate;
  return TClock::time_point(
      std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(seconds)));
}
