#include "audio/PulseAudioOutput.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <cstdint>
#include <cstdio>

#include "rt/ThreadPriority.h"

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
// that thread alone; only pa_mainloop_wakeup comes from elsewhere. The loop
// lives as long as the output; a context and its stream last as long as
// their server.
struct PulseAudioOutput::Server {
  pa_mainloop* Loop = nullptr;
  pa_context* Context = nullptr;
  pa_stream* Stream = nullptr;

  ~Server() {
    Disconnect();
    if (Loop != nullptr) pa_mainloop_free(Loop);
  }

  // Returns at once, a server gone or not: nothing is waited for.
  void Disconnect() {
    if (Stream != nullptr) {
      pa_stream_set_write_callback(Stream, nullptr, nullptr);
      pa_stream_disconnect(Stream);
      pa_stream_unref(Stream);
      Stream = nullptr;
    }
    if (Context != nullptr) {
      pa_context_disconnect(Context);
      pa_context_unref(Context);
      Context = nullptr;
    }
  }

  bool Lost() const {
    return Context == nullptr || Ended(pa_context_get_state(Context)) ||
           (Stream != nullptr && Ended(pa_stream_get_state(Stream)));
  }

  // Waits up to `timeout` (with none, until something happens) for the
  // server or a wakeup, and runs what came. false when the loop broke.
  bool Turn(std::optional<std::chrono::microseconds> timeout, const std::atomic<bool>* quit) {
    if (pa_mainloop_prepare(Loop, timeout ? static_cast<int>(timeout->count()) : -1) < 0)
      return false;
    // Preparing drops a wakeup that came before it: a quit asked by then is
    // seen here, and one asked later wakes the poll.
    if (quit != nullptr && quit->load(std::memory_order_acquire)) pa_mainloop_wakeup(Loop);
    return pa_mainloop_poll(Loop) >= 0 && pa_mainloop_dispatch(Loop) >= 0;
  }

  // Runs the loop until `done`; false on the server's failure, the deadline,
  // a quit or a broken loop.
  template <typename Done>
  bool IterateUntil(Done done, std::chrono::steady_clock::time_point deadline,
                    const std::atomic<bool>* quit) {
    while (!done()) {
      if (Lost() || (quit != nullptr && quit->load(std::memory_order_acquire))) return false;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= left.zero()) return false;
      if (!Turn(std::chrono::duration_cast<std::chrono::microseconds>(left), quit)) return false;
    }
    return true;
  }

  // Connects to the default server (never starting one) and a playback
  // stream of `format` on it; torn down again when either fails.
  bool Connect(const Format& format, std::chrono::steady_clock::time_point deadline,
               const std::atomic<bool>* quit) {
    if (!TryConnect(format, deadline, quit)) {
      Disconnect();
      return false;
    }
    return true;
  }

 private:
  bool TryConnect(const Format& format, std::chrono::steady_clock::time_point deadline,
                  const std::atomic<bool>* quit) {
    Context = pa_context_new(pa_mainloop_get_api(Loop), "Velmora");
    if (Context == nullptr) return false;
    // Starting a server is the desktop's business, not a MIDI device's.
    if (pa_context_connect(Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    pa_context* context = Context;
    if (!IterateUntil([context] { return pa_context_get_state(context) == PA_CONTEXT_READY; },
                      deadline, quit))
      return false;

    const pa_sample_spec sample_format{PA_SAMPLE_FLOAT32NE,
                                       static_cast<std::uint32_t>(format.SampleRate), 2};
    Stream = pa_stream_new(context, "Drum style test", &sample_format, nullptr);
    if (Stream == nullptr) return false;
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
    if (pa_stream_connect_playback(Stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
      return false;
    pa_stream* stream = Stream;
    return IterateUntil([stream] { return pa_stream_get_state(stream) == PA_STREAM_READY; },
                        deadline, quit);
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
  const int blocks =
      static_cast<int>((buffer_frames + format.BlockFrames - 1) / format.BlockFrames);
  pulse.BufferFrames = blocks * format.BlockFrames;
  return PulseAudioOutput::Open(pulse, std::move(render));
}

std::unique_ptr<PulseAudioOutput> PulseAudioOutput::Open(const Format& format, RenderFn render) {
  auto server = std::make_unique<Server>();
  server->Loop = pa_mainloop_new();
  if (server->Loop == nullptr) return nullptr;
  if (!server->Connect(format, std::chrono::steady_clock::now() + kOpenTimeout, nullptr))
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
  Attach();
  thread_ = std::thread([this] { Run(); });
}

void PulseAudioOutput::Attach() {
  // Called by the loop, so on the output thread only.
  pa_stream_set_write_callback(
      server_->Stream,
      [](pa_stream*, std::size_t, void* self) { static_cast<PulseAudioOutput*>(self)->Fill(); },
      this);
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
  while (!quit_.load(std::memory_order_acquire)) {
    if (server_->Lost() || write_failed_) {
      if (!Reconnect()) return;
      continue;
    }
    if (!server_->Turn(std::nullopt, &quit_)) {
      // Not the server's doing: nothing to wait for.
      failed_.store(true, std::memory_order_release);
      connected_.store(false, std::memory_order_release);
      return;
    }
  }
}

bool PulseAudioOutput::Reconnect() {
  connected_.store(false, std::memory_order_release);
  server_->Disconnect();
  write_failed_ = false;
  // One line each way, however long the server stays away.
  std::fputs("Velmora: the PulseAudio server went away; sound comes back with it\n", stderr);
  auto next_try = Clock::now();
  while (!quit_.load(std::memory_order_acquire)) {
    // Nothing but a wakeup is polled meanwhile.
    for (auto now = Clock::now(); now < next_try; now = Clock::now()) {
      if (quit_.load(std::memory_order_acquire)) return false;
      if (!server_->Turn(std::chrono::ceil<std::chrono::microseconds>(next_try - now), &quit_)) {
        failed_.store(true, std::memory_order_release);
        return false;
      }
    }
    next_try = Clock::now() + kPulseAudioRetry;
    if (!server_->Connect(format_, Clock::now() + kOpenTimeout, &quit_)) continue;
    Attach();
    new_stream_ = true;
    last_timing_request_ = {};
    connected_.store(true, std::memory_order_release);
    std::fputs("Velmora: the PulseAudio server is back\n", stderr);
    // What the server asked for while the stream was being opened.
    Fill();
    return true;
  }
  return false;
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
  while (!quit_.load(std::memory_order_acquire) && !write_failed_) {
    const std::size_t writable = pa_stream_writable_size(stream);
    if (writable == static_cast<std::size_t>(-1) || writable < block_bytes) return;
    render_(left_.data(), right_.data(), frames, {Heard(), new_stream_});
    new_stream_ = false;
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
      write_failed_ = true;  // the server has gone: Run waits for it
      return;
    }
  }
}
