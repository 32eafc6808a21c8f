#include "audio/PulseAudioOutput.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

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

// How often the output thread looks whether the queue needs a refill, in
// blocks, besides when the server asks.
constexpr int kRefillBlocks = 2;

// A refill that finds less than this part of the buffer queued (at least
// half a block) comes too close to the edge: the thread that refills woke
// that late, and the next wait a little longer runs the stream dry. The
// buffer grows before it does.
constexpr double kEdgeOfBuffer = 0.25;
constexpr double kEdgeBlocks = 0.5;

// The server's buffer for `buffer_frames` queued, asked for `block_frames`
// at a time. With PA_STREAM_ADJUST_LATENCY tlength is the whole latency, the
// device's included, which the server then reports for every block.
pa_buffer_attr BufferAttributes(int buffer_frames, int block_frames) {
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(buffer_frames * kFrameBytes);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(block_frames * kFrameBytes);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  return attr;
}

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
      pa_stream_set_underflow_callback(Stream, nullptr, nullptr);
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
  // stream of `format` with `buffer_frames` queued on it; torn down again
  // when either fails.
  bool Connect(const Format& format, int buffer_frames,
               std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* quit) {
    if (!TryConnect(format, buffer_frames, deadline, quit)) {
      Disconnect();
      return false;
    }
    return true;
  }

 private:
  bool TryConnect(const Format& format, int buffer_frames,
                  std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* quit) {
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
    const pa_buffer_attr attr = BufferAttributes(buffer_frames, format.BlockFrames);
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
  const auto blocks_of = [&format](std::chrono::microseconds time) {
    const double frames = std::chrono::duration<double>(time).count() * format.SampleRate;
    return static_cast<int>((frames + format.BlockFrames - 1) / format.BlockFrames) *
           format.BlockFrames;
  };
  pulse.BufferFrames = std::max(format.BlockFrames, blocks_of(format.Buffer));
  pulse.MaxBufferFrames = std::max(pulse.BufferFrames, blocks_of(format.MaxBuffer));
  pulse.GrowFrames = blocks_of(kPulseAudioGrowStep);
  return PulseAudioOutput::Open(pulse, std::move(render));
}

std::unique_ptr<PulseAudioOutput> PulseAudioOutput::Open(const Format& format, RenderFn render) {
  auto server = std::make_unique<Server>();
  server->Loop = pa_mainloop_new();
  if (server->Loop == nullptr) return nullptr;
  if (!server->Connect(format, format.BufferFrames, std::chrono::steady_clock::now() + kOpenTimeout,
                       nullptr))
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
      interleaved_(2 * format.BlockFrames),
      buffer_frames_(format.BufferFrames),
      buffer_frames_shown_(format.BufferFrames),
      refill_every_(std::chrono::microseconds(static_cast<std::int64_t>(
          kRefillBlocks * format.BlockFrames / format.SampleRate * 1e6))) {
  Attach();
  thread_ = std::thread([this] { Run(); });
}

void PulseAudioOutput::Attach() {
  // Called by the loop, so on the output thread only.
  pa_stream_set_write_callback(
      server_->Stream,
      [](pa_stream*, std::size_t, void* self) { static_cast<PulseAudioOutput*>(self)->Fill(); },
      this);
  pa_stream_set_underflow_callback(
      server_->Stream,
      [](pa_stream*, void* self) { static_cast<PulseAudioOutput*>(self)->ran_dry_ = true; }, this);
  stream_frames_ = 0;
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
    const auto now = Clock::now();
    const auto wait = next_refill_ > now
                          ? std::chrono::ceil<std::chrono::microseconds>(next_refill_ - now)
                          : std::chrono::microseconds(0);
    if (!server_->Turn(wait, &quit_)) {
      // Not the server's doing: nothing to wait for.
      failed_.store(true, std::memory_order_release);
      connected_.store(false, std::memory_order_release);
      return;
    }
    // On our own clock too, not only when the server asks.
    if (!server_->Lost() && Clock::now() >= next_refill_) Fill();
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
    if (!server_->Connect(format_, buffer_frames_, Clock::now() + kOpenTimeout, &quit_)) continue;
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

void PulseAudioOutput::Grow() {
  if (buffer_frames_ >= format_.MaxBufferFrames || format_.GrowFrames <= 0) return;
  const int grown = std::min(format_.MaxBufferFrames, buffer_frames_ + format_.GrowFrames);
  grown_frames_ += grown - buffer_frames_;
  buffer_frames_ = grown;
  buffer_frames_shown_.store(grown, std::memory_order_release);
  const pa_buffer_attr attr = BufferAttributes(buffer_frames_, format_.BlockFrames);
  if (pa_operation* asked = pa_stream_set_buffer_attr(server_->Stream, &attr, nullptr, nullptr))
    pa_operation_unref(asked);
}

void PulseAudioOutput::Fill() {
  const int frames = format_.BlockFrames;
  const std::size_t block_bytes = static_cast<std::size_t>(frames) * kFrameBytes;
  pa_stream* stream = server_->Stream;
  const double edge_seconds =
      std::max(kEdgeBlocks * frames, kEdgeOfBuffer * buffer_frames_) / format_.SampleRate;
  // Kept queued, whenever the server last asked: it asks at the latest
  // moment, from a thread of its own that is not always on time, and its
  // device takes what is queued in large pieces.
  const double keep_seconds = (buffer_frames_ - frames) / format_.SampleRate;
  bool first = true;
  next_refill_ = Clock::now() + refill_every_;
  while (!quit_.load(std::memory_order_acquire) && !write_failed_) {
    const std::size_t writable = pa_stream_writable_size(stream);
    if (writable == static_cast<std::size_t>(-1)) return;
    const std::optional<Clock::duration> heard = Heard();
    const bool low = heard && std::chrono::duration<double>(*heard).count() < keep_seconds;
    if (writable < block_bytes && !low) return;
    // Only once the stream has played a second: it starts from empty.
    const bool near_edge = first && heard &&
                           std::chrono::duration<double>(*heard).count() < edge_seconds &&
                           stream_frames_ >= static_cast<std::int64_t>(format_.SampleRate);
    first = false;
    if (std::exchange(ran_dry_, false) || near_edge) Grow();
    const Clock::duration grown = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(grown_frames_ / format_.SampleRate));
    render_(left_.data(), right_.data(), frames, {heard, new_stream_, grown});
    new_stream_ = false;
    stream_frames_ += frames;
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
