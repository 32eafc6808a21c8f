#include "midi/PulseAudioOutput.h"

#include <pulse/simple.h>
#include <sched.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

// Above the timer's worker (20): a late block is heard, a late tick is not.
constexpr int kRealtimePriority = 30;

// Blocks the server keeps queued: of these it takes about half as its own
// device latency.
constexpr int kQueuedBlocks = 4;

pa_simple* AsStream(void* stream) { return static_cast<pa_simple*>(stream); }

}  // namespace

std::unique_ptr<AudioOutput> OpenPulseAudioOutput(const AudioFormat& format,
                                                  AudioOutput::RenderFn render) {
  PulseAudioOutput::Format pulse;
  pulse.SampleRate = format.SampleRate;
  pulse.BlockFrames = format.BlockFrames;
  pulse.BufferFrames = kQueuedBlocks * format.BlockFrames;
  return PulseAudioOutput::Open(pulse, std::move(render));
}

std::unique_ptr<PulseAudioOutput> PulseAudioOutput::Open(const Format& format, RenderFn render) {
  const pa_sample_spec sample_format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(format.SampleRate), 2};
  constexpr std::uint32_t kFrameBytes = 2 * sizeof(float);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(format.BufferFrames) * kFrameBytes;
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(format.BlockFrames) * kFrameBytes;
  attr.fragsize = static_cast<std::uint32_t>(-1);
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "Velmora", PA_STREAM_PLAYBACK, nullptr,
                                    "Drum style test", &sample_format, nullptr, &attr, &error);
  if (stream == nullptr) return nullptr;
  return std::unique_ptr<PulseAudioOutput>(
      new PulseAudioOutput(format, std::move(render), stream));
}

PulseAudioOutput::PulseAudioOutput(const Format& format, RenderFn render, void* stream)
    : format_(format), render_(std::move(render)), stream_(stream) {
  thread_ = std::thread([this] { Run(); });
}

PulseAudioOutput::~PulseAudioOutput() {
  quit_ = true;
  thread_.join();  // at most one block's write away
  pa_simple_free(AsStream(stream_));
}

void PulseAudioOutput::Run() {
  // Where the process may; otherwise the device asks RealtimeKit.
  sched_param param{};
  param.sched_priority = kRealtimePriority;
  sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param);

  const int frames = format_.BlockFrames;
  std::vector<float> left(frames), right(frames), interleaved(2 * frames);
  while (!quit_) {
    int error = 0;
    // The server's figure is 0 while the stream has run dry (its write index
    // behind the read index) and (pa_usec_t)-1 on failure: no figure then.
    const pa_usec_t latency = pa_simple_get_latency(AsStream(stream_), &error);
    std::optional<Clock::duration> heard;
    if (latency != 0 && latency != static_cast<pa_usec_t>(-1))
      heard = std::chrono::microseconds(static_cast<std::int64_t>(latency));
    render_(left.data(), right.data(), frames, heard);
    for (int i = 0; i < frames; ++i) {
      interleaved[2 * i] = left[i];
      interleaved[2 * i + 1] = right[i];
    }
    if (pa_simple_write(AsStream(stream_), interleaved.data(), interleaved.size() * sizeof(float),
                        &error) < 0) {
      failed_ = true;  // the server went away: the device starts a new stream later
      break;
    }
  }
}
