#include "midi/PulseAudioOutput.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <cstdint>

#include "timer/ThreadPriority.h"

namespace {

// Above the timer's worker (20): a late block is heard, a late tick is not.
constexpr int kRealtimePriority = 30;

// A server that does not answer within this is taken as none.
constexpr auto kOpenTimeout = std::chrono::seconds(2);

constexpr std::size_t kFrameBytes = 2 * sizeof(float);

// The client library interpolates where the server reads between its
// reports, at a rate it learns from them; left to its own timing updates
// (backing off to 1.5 s apart) that drifts by a millisecond or more between
// reports and jumps back at each, most with PipeWire, whose reports are only
// as fine as its graph's quantum. Asked this often, it stays within about
// a millisecond.
constexpr auto kTimingRequestEvery = std::chrono::milliseconds(40);

bool Ended(pa_context_state_t state) {
  return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}
bool Ended(pa_stream_state_t state) {
  return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}

}  // namespace

// Owned by the thread that opens it until the output thread starts, then by
// that thread alone; only pa_mainloop_wakeup comes from elsewhere.
struct PulseAudioOutput::Server {
  pa_mainloop* Loop = nullptr;
  pa_context* Context = nullptr;
  pa_stream* Stream = nullptr;

  ~Server() {
    if (Stream != nullptr) {
      pa_stream_set_state_callback(Stream, nullptr, nullptr);
      pa_stream_set_write_callback(Stream, nullptr, nullptr);
      pa_stream_disconnect(Stream);
      pa_stream_unref(Stream);
    }
    if (Context != nullptr) {
      pa_context_set_state_callback(Context, nullptr, nullptr);
      pa_context_disconnect(Context);
      pa_context_unref(Context);
    }
    if (Loop != nullptr) pa_mainloop_free(Loop);
  }

  bool Failed() const {
    return Ended(pa_context_get_state(Context)) ||
           (Stream != nullptr && Ended(pa_stream_get_state(Stream)));
  }

  // Runs the loop until `done`, failure or the deadline; true when done.
  template <typename Done>
  bool IterateUntil(Done done, std::chrono::steady_clock::time_point deadline) {
    while (!done()) {
      if (Failed()) return false;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= left.zero()) return false;
      const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      if (pa_mainloop_prepare(Loop, static_cast<int>(usec)) < 0 || pa_mainloop_poll(Loop) < 0 ||
          pa_mainloop_dispatch(Loop) < 0)
        return false;
    }
    return true;
  }
};

std::unique_ptr<AudioOutput> OpenPulseAudioOutput(const AudioFormat& format,
                                                  AudioOutput::RenderFn render) {
  PulseAudioOutput::Format pulse;
  pulse.SampleRate = format.SampleRate;
  pulse.BlockFrames = format.BlockFrames;
  // Whole blocks, rounded up.
  const double buffer_frames =
      std::chrono::duration<double>(kPulseAudioBuffer).count() * format.SampleRate;
  const int blocks = static_cast<int>((buffer_frames + format.BlockFrames - 1) / format.BlockFrames);
  pulse.BufferFrames = blocks * format.BlockFrames;
  return PulseAudioOutput::Open(pulse, std::move(render));
}

std::unique_ptr<PulseAudioOutput> PulseAudioOutput::Open(const Format& format, RenderFn render) {
  auto server = std::make_unique<Server>();
  server->Loop = pa_mainloop_new();
  if (server->Loop == nullptr) return nullptr;
  server->Context = pa_context_new(pa_mainloop_get_api(server->Loop), "Velmora");
  if (server->Context == nullptr) return nullptr;
  // Starting a server is the desktop's business, not a MIDI device's.
  if (pa_context_connect(server->Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + kOpenTimeout;
  pa_context* context = server->Context;
  if (!server->IterateUntil(
          [context] { return pa_context_get_state(context) == PA_CONTEXT_READY; }, deadline))
    return nullptr;

  const pa_sample_spec sample_format{PA_SAMPLE_FLOAT32NE,
                                     static_cast<std::uint32_t>(format.SampleRate), 2};
  server->Stream = pa_stream_new(context, "Drum style test", &sample_format, nullptr);
  if (server->Stream == nullptr) return nullptr;
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // With PA_STREAM_ADJUST_LATENCY this is the whole latency, the device's
  // included, which the server then reports for every block.
  attr.tlength = static_cast<std::uint32_t>(format.BufferFrames * kFrameBytes);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(format.BlockFrames * kFrameBytes);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_playback(server->Stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
    return nullptr;
  pa_stream* stream = server->Stream;
  if (!server->IterateUntil(
          [stream] { return pa_stream_get_state(stream) == PA_STREAM_READY; }, deadline))
    return nullptr;
  return std::unique_ptr<PulseAudioOutput>(
      new PulseAudioOutput(format, std::move(render), std::move(server)));
}

PulseAudioOutput::PulseAudioOutput(const Format& format, RenderFn render,
                                   std::unique_ptr<Server> server)
    : format_(format),
      render_(std::move(render)),
      server_(std::move(server)),
      left_(format.BlockFrames),
      right_(format.BlockFrames),
      interleaved_(2 * format.BlockFrames) {
  // Both called by the loop, so on the output thread only.
  pa_context_set_state_callback(
      server_->Context,
      [](pa_context* context, void* self) {
        if (Ended(pa_context_get_state(context)))
          static_cast<PulseAudioOutput*>(self)->failed_.store(true, std::memory_order_release);
      },
      this);
  pa_stream_set_state_callback(
      server_->Stream,
      [](pa_stream* stream, void* self) {
        if (Ended(pa_stream_get_state(stream)))
          static_cast<PulseAudioOutput*>(self)->failed_.store(true, std::memory_order_release);
      },
      this);
  pa_stream_set_write_callback(
      server_->Stream, [](pa_stream*, std::size_t, void* self) { static_cast<PulseAudioOutput*>(self)->Fill(); },
      this);
  thread_ = std::thread([this] { Run(); });
}

PulseAudioOutput::~PulseAudioOutput() {
  quit_.store(true, std::memory_order_release);
  pa_mainloop_wakeup(server_->Loop);
  thread_.join();  // at most one block's rendering away
}

void PulseAudioOutput::Run() {
  // Where the process may; otherwise the device asks RealtimeKit, which may
  // take a while to answer.
  MakeCurrentThreadRealTime(kRealtimePriority, rmOwn);
  // What the server asked for while the stream was being opened.
  Fill();
  while (!quit_.load(std::memory_order_acquire) && !failed_.load(std::memory_order_acquire)) {
    if (pa_mainloop_iterate(server_->Loop, 1, nullptr) < 0) break;
    // A failure seen by a call rather than a callback.
    if (server_->Failed()) failed_.store(true, std::memory_order_release);
  }
  // The destructor wakes the loop only to stop it; anything else ended it.
  if (!quit_.load(std::memory_order_acquire)) failed_.store(true, std::memory_order_release);
}

std::optional<AudioOutput::Clock::duration> PulseAudioOutput::Heard() {
  if (const auto now = Clock::now(); now - last_timing_request_ >= kTimingRequestEvery) {
    if (pa_operation* asked = pa_stream_update_timing_info(server_->Stream, nullptr, nullptr))
      pa_operation_unref(asked);
    last_timing_request_ = now;
  }
  // The server's time until the write index is heard: the next block's first
  // frame. No figure before its first timing report, nor while the stream has
  // run dry (write index behind read index).
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(server_->Stream, &latency, &negative) < 0 || negative != 0 ||
      latency == 0)
    return std::nullopt;
  return std::chrono::microseconds(static_cast<std::int64_t>(latency));
}

void PulseAudioOutput::Fill() {
  const int frames = format_.BlockFrames;
  const std::size_t block_bytes = static_cast<std::size_t>(frames) * kFrameBytes;
  pa_stream* stream = server_->Stream;
  while (!quit_.load(std::memory_order_acquire) && !failed_.load(std::memory_order_acquire)) {
    const std::size_t writable = pa_stream_writable_size(stream);
    if (writable == static_cast<std::size_t>(-1) || writable < block_bytes) return;
    render_(left_.data(), right_.data(), frames, Heard());
    // Straight into the server's memory where it lends enough of it.
    void* data = nullptr;
    std::size_t lent = block_bytes;
    float* out = interleaved_.data();
    if (pa_stream_begin_write(stream, &data, &lent) == 0 && data != nullptr) {
      if (lent >= block_bytes) {
        out = static_cast<float*>(data);
      } else {
        pa_stream_cancel_write(stream);
        data = nullptr;
      }
    }
    for (int i = 0; i < frames; ++i) {
      out[2 * i] = left_[i];
      out[2 * i + 1] = right_[i];
    }
    if (pa_stream_write(stream, out, block_bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      failed_.store(true, std::memory_order_release);
      return;
    }
  }
}
