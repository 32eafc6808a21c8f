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
pa_buffer_attr BufferAttributes(int bufferFrames, int blockFrames) {
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(bufferFrames * kFrameBytes);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(blockFrames * kFrameBytes);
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
struct TPulseAudioOutput::Server {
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
  bool Connect(const TFormat& format, int bufferFrames,
               std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* quit) {
    if (!TryConnect(format, bufferFrames, deadline, quit)) {
      Disconnect();
      return false;
    }
    return true;
  }

 private:
  bool TryConnect(const TFormat& format, int bufferFrames,
                  std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* quit) {
    Context = pa_context_new(pa_mainloop_get_api(Loop), "Velmora");
    if (Context == nullptr) return false;
    // Starting a server is the desktop's business, not a MIDI device's.
    if (pa_context_connect(Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    pa_context* context = Context;
    if (!IterateUntil([context] { return pa_context_get_state(context) == PA_CONTEXT_READY; },
                      deadline, quit))
      return false;

    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE,
                                      static_cast<std::uint32_t>(format.SampleRate), 2};
    Stream = pa_stream_new(context, "Drum style test", &sampleFormat, nullptr);
    if (Stream == nullptr) return false;
    const pa_buffer_attr attr = BufferAttributes(bufferFrames, format.BlockFrames);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(Stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
      return false;
    pa_stream* stream = Stream;
    return IterateUntil([stream] { return pa_stream_get_state(stream) == PA_STREAM_READY; },
                        deadline, quit);
  }
};

std::unique_ptr<TAudioOutput> OpenPulseAudioOutput(const TAudioFormat& format,
                                                   TAudioOutput::TRenderFn render) {
  TPulseAudioOutput::TFormat pulse;
  pulse.SampleRate = format.SampleRate;
  pulse.BlockFrames = format.BlockFrames;
  // Whole blocks, rounded up.
  const auto blocksOf = [&format](std::chrono::microseconds time) {
    const double frames = std::chrono::duration<double>(time).count() * format.SampleRate;
    return static_cast<int>((frames + format.BlockFrames - 1) / format.BlockFrames) *
           format.BlockFrames;
  };
  pulse.BufferFrames = std::max(format.BlockFrames, blocksOf(format.Buffer));
  pulse.MaxBufferFrames = std::max(pulse.BufferFrames, blocksOf(format.MaxBuffer));
  pulse.GrowFrames = blocksOf(kPulseAudioGrowStep);
  return TPulseAudioOutput::Open(pulse, std::move(render));
}

std::unique_ptr<TPulseAudioOutput> TPulseAudioOutput::Open(const TFormat& format,
                                                           TRenderFn render) {
  auto server = std::make_unique<Server>();
  server->Loop = pa_mainloop_new();
  if (server->Loop == nullptr) return nullptr;
  if (!server->Connect(format, format.BufferFrames, std::chrono::steady_clock::now() + kOpenTimeout,
                       nullptr))
    return nullptr;
  return std::unique_ptr<TPulseAudioOutput>(
      new TPulseAudioOutput(format, std::move(render), std::move(server)));
}

TPulseAudioOutput::TPulseAudioOutput(const TFormat& format, TRenderFn render,
                                     std::unique_ptr<Server> server)
    : FFormat(format),
      FRender(std::move(render)),
      FServer(std::move(server)),
      FLeft(format.BlockFrames),
      FRight(format.BlockFrames),
      FInterleaved(2 * format.BlockFrames),
      FBufferFrames(format.BufferFrames),
      FBufferFramesShown(format.BufferFrames),
      FRefillEvery(std::chrono::microseconds(static_cast<std::int64_t>(
          kRefillBlocks * format.BlockFrames / format.SampleRate * 1e6))) {
  Attach();
  FThread = std::thread([this] { Run(); });
}

void TPulseAudioOutput::Attach() {
  // Called by the loop, so on the output thread only.
  pa_stream_set_write_callback(
      FServer->Stream,
      [](pa_stream*, std::size_t, void* self) { static_cast<TPulseAudioOutput*>(self)->Fill(); },
      this);
  pa_stream_set_underflow_callback(
      FServer->Stream,
      [](pa_stream*, void* self) { static_cast<TPulseAudioOutput*>(self)->FRanDry = true; }, this);
  FStreamFrames = 0;
}

TPulseAudioOutput::~TPulseAudioOutput() {
  FQuit.store(true, std::memory_order_release);
  pa_mainloop_wakeup(FServer->Loop);
  FThread.join();  // at most one block's rendering away
}

void TPulseAudioOutput::Run() {
  // Where the process may; otherwise the device asks RealtimeKit, which may
  // take a while to answer.
  MakeCurrentThreadRealTime(kRealtimePriority, rmOwn);
  // What the server asked for while the stream was being opened.
  Fill();
  while (!FQuit.load(std::memory_order_acquire)) {
    if (FServer->Lost() || FWriteFailed) {
      if (!Reconnect()) return;
      continue;
    }
    const auto now = TClock::now();
    const auto wait = FNextRefill > now
                          ? std::chrono::ceil<std::chrono::microseconds>(FNextRefill - now)
                          : std::chrono::microseconds(0);
    if (!FServer->Turn(wait, &FQuit)) {
      // Not the server's doing: nothing to wait for.
      FFailed.store(true, std::memory_order_release);
      FConnected.store(false, std::memory_order_release);
      return;
    }
    // On our own clock too, not only when the server asks.
    if (!FServer->Lost() && TClock::now() >= FNextRefill) Fill();
  }
}

bool TPulseAudioOutput::Reconnect() {
  FConnected.store(false, std::memory_order_release);
  FServer->Disconnect();
  FWriteFailed = false;
  // One line each way, however long the server stays away.
  std::fputs("Velmora: the PulseAudio server went away; sound comes back with it\n", stderr);
  auto nextTry = TClock::now();
  while (!FQuit.load(std::memory_order_acquire)) {
    // Nothing but a wakeup is polled meanwhile.
    for (auto now = TClock::now(); now < nextTry; now = TClock::now()) {
      if (FQuit.load(std::memory_order_acquire)) return false;
      if (!FServer->Turn(std::chrono::ceil<std::chrono::microseconds>(nextTry - now), &FQuit)) {
        FFailed.store(true, std::memory_order_release);
        return false;
      }
    }
    nextTry = TClock::now() + kPulseAudioRetry;
    if (!FServer->Connect(FFormat, FBufferFrames, TClock::now() + kOpenTimeout, &FQuit)) continue;
    Attach();
    FNewStream = true;
    FLastTimingRequest = {};
    FConnected.store(true, std::memory_order_release);
    std::fputs("Velmora: the PulseAudio server is back\n", stderr);
    // What the server asked for while the stream was being opened.
    Fill();
    return true;
  }
  return false;
}

std::optional<TAudioOutput::TClock::duration> TPulseAudioOutput::Heard() {
  if (const auto now = TClock::now(); now - FLastTimingRequest >= kTimingRequestEvery) {
    if (pa_operation* asked = pa_stream_update_timing_info(FServer->Stream, nullptr, nullptr))
      pa_operation_unref(asked);
    FLastTimingRequest = now;
  }
  // The server's time until the write index is heard: the next block's first
  // frame. No figure before its first timing report, nor while the stream has
  // run dry (write index behind read index).
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(FServer->Stream, &latency, &negative) < 0 || negative != 0 ||
      latency == 0)
    return std::nullopt;
  return std::chrono::microseconds(static_cast<std::int64_t>(latency));
}

void TPulseAudioOutput::Grow() {
  if (FBufferFrames >= FFormat.MaxBufferFrames || FFormat.GrowFrames <= 0) return;
  const int grown = std::min(FFormat.MaxBufferFrames, FBufferFrames + FFormat.GrowFrames);
  FGrownFrames += grown - FBufferFrames;
  FBufferFrames = grown;
  FBufferFramesShown.store(grown, std::memory_order_release);
  const pa_buffer_attr attr = BufferAttributes(FBufferFrames, FFormat.BlockFrames);
  if (pa_operation* asked = pa_stream_set_buffer_attr(FServer->Stream, &attr, nullptr, nullptr))
    pa_operation_unref(asked);
}

void TPulseAudioOutput::Fill() {
  const int frames = FFormat.BlockFrames;
  const std::size_t blockBytes = static_cast<std::size_t>(frames) * kFrameBytes;
  pa_stream* stream = FServer->Stream;
  const double edgeSeconds =
      std::max(kEdgeBlocks * frames, kEdgeOfBuffer * FBufferFrames) / FFormat.SampleRate;
  // Kept queued, whenever the server last asked: it asks at the latest
  // moment, from a thread of its own that is not always on time, and its
  // device takes what is queued in large pieces.
  const double keepSeconds = (FBufferFrames - frames) / FFormat.SampleRate;
  bool first = true;
  FNextRefill = TClock::now() + FRefillEvery;
  while (!FQuit.load(std::memory_order_acquire) && !FWriteFailed) {
    const std::size_t writable = pa_stream_writable_size(stream);
    if (writable == static_cast<std::size_t>(-1)) return;
    const std::optional<TClock::duration> heard = Heard();
    const bool low = heard && std::chrono::duration<double>(*heard).count() < keepSeconds;
    if (writable < blockBytes && !low) return;
    // Only once the stream has played a second: it starts from empty.
    const bool nearEdge = first && heard &&
                          std::chrono::duration<double>(*heard).count() < edgeSeconds &&
                          FStreamFrames >= static_cast<std::int64_t>(FFormat.SampleRate);
    first = false;
    if (std::exchange(FRanDry, false) || nearEdge) Grow();
    const TClock::duration grown = std::chrono::duration_cast<TClock::duration>(
        std::chrono::duration<double>(FGrownFrames / FFormat.SampleRate));
    FRender(FLeft.data(), FRight.data(), frames, {heard, FNewStream, grown});
    FNewStream = false;
    FStreamFrames += frames;
    // Straight into the server's memory where it lends enough of it.
    void* data = nullptr;
    std::size_t lent = blockBytes;
    float* out = FInterleaved.data();
    if (pa_stream_begin_write(stream, &data, &lent) == 0 && data != nullptr) {
      if (lent >= blockBytes) {
        out = static_cast<float*>(data);
      } else {
        pa_stream_cancel_write(stream);
        data = nullptr;
      }
    }
    for (int i = 0; i < frames; ++i) {
      out[2 * i] = FLeft[i];
      out[2 * i + 1] = FRight[i];
    }
    if (pa_stream_write(stream, out, blockBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      FWriteFailed = true;  // the server has gone: Run waits for it
      return;
    }
  }
}
