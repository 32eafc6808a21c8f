// Runs the synthesizer's JACK output against a running server (the default
// one, or JACK_DEFAULT_SERVER) and prints what its process callback sees:
// period and rate, the spread of `heard`, the callbacks' wake-up jitter
// against the nominal period, and how steady the heard time of each block
// (wake-up + heard) lies on the nominal schedule. Also how JACK's clock
// relates to steady_clock.
//
//   jack_output_harness [--seconds S]
//
// With no server at hand:
//   jackd --no-realtime -n figures -d dummy -r 48000 -p 256 &
//   JACK_DEFAULT_SERVER=figures build/bin/jack_output_harness

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "audio/JackOutput.h"

namespace {

using TClock = std::chrono::steady_clock;

struct Block {
  TClock::time_point Entry;
  int Frames = 0;
  bool HasHeard = false;
  TClock::duration Heard{};
};

double Micros(TClock::duration span) {
  return std::chrono::duration<double, std::micro>(span).count();
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5)];
}

void PrintSpread(const char* what, const std::vector<double>& values) {
  if (values.empty()) {
    std::printf("%-34s none\n", what);
    return;
  }
  std::printf("%-34s min %9.1f  p1 %9.1f  median %9.1f  p99 %9.1f  max %9.1f us  (n=%zu)\n", what,
              Percentile(values, 0), Percentile(values, 0.01), Percentile(values, 0.5),
              Percentile(values, 0.99), Percentile(values, 1), values.size());
}

// steady_clock minus jack_get_time(), read back to back: the clocks' offset.
void PrintClockOffset() {
  std::vector<double> offsets;
  for (int i = 0; i < 1000; ++i) {
    const auto before = TClock::now();
    const jack_time_t jack = jack_get_time();
    const auto after = TClock::now();
    const double steady = Micros((before + (after - before) / 2).time_since_epoch());
    offsets.push_back(steady - static_cast<double>(jack));
  }
  PrintSpread("steady_clock - jack_get_time()", offsets);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--seconds S]\n", argv[0]);
      return 2;
    }
  }

  // Taken beforehand: the callback must not allocate. 192 kHz in 16-frame periods at most.
  std::vector<Block> blocks(static_cast<std::size_t>(seconds * 192000 / 16) + 16);
  std::atomic<std::size_t> count{0};
  std::atomic<bool> recording{false};
  std::unique_ptr<TJackOutput> output = TJackOutput::Open(
      {}, [&](float* left, float* right, int frames, const TAudioOutput::TBlockTiming& timing) {
        const std::optional<TClock::duration>& heard = timing.Heard;
        const auto entry = TClock::now();
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        if (!recording.load(std::memory_order_acquire)) return;
        const std::size_t at = count.load(std::memory_order_relaxed);
        if (at == blocks.size()) return;
        blocks[at] = {entry, frames, heard.has_value(), heard.value_or(TClock::duration{})};
        count.store(at + 1, std::memory_order_release);
      });
  if (output == nullptr) {
    std::fprintf(stderr, "no JACK server answers (JACK_DEFAULT_SERVER=%s)\n",
                 std::getenv("JACK_DEFAULT_SERVER") ? std::getenv("JACK_DEFAULT_SERVER") : "");
    return 1;
  }
  // The first cycles run before the connections and their latency are known.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  recording.store(true, std::memory_order_release);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  recording.store(false, std::memory_order_release);
  const bool failed = output->Failed();
  const double rate = output->SampleRate();
  PrintClockOffset();  // libjack's clock needs a client of its own open
  output.reset();
  const std::size_t n = count.load(std::memory_order_acquire);
  if (n < 2) {
    std::fprintf(stderr, "only %zu blocks in %.1f s%s\n", n, seconds,
                 failed ? " (the server went away)" : "");
    return 1;
  }

  int min_frames = blocks[0].Frames, max_frames = blocks[0].Frames;
  std::size_t without_heard = 0;
  std::vector<double> heard, jitter, schedule;
  std::int64_t frames_so_far = 0;
  std::optional<TClock::time_point> first_heard_at;
  std::int64_t first_heard_frame = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Block& b = blocks[i];
    min_frames = std::min(min_frames, b.Frames);
    max_frames = std::max(max_frames, b.Frames);
    if (i > 0) {
      const double nominal = 1e6 * blocks[i - 1].Frames / rate;
      jitter.push_back(Micros(b.Entry - blocks[i - 1].Entry) - nominal);
    }
    if (b.HasHeard) {
      heard.push_back(Micros(b.Heard));
      // When this block is heard, against when the first one was plus the frames between.
      const TClock::time_point heard_at = b.Entry + b.Heard;
      if (!first_heard_at) {
        first_heard_at = heard_at;
        first_heard_frame = frames_so_far;
      }
      const double nominal = 1e6 * static_cast<double>(frames_so_far - first_heard_frame) / rate;
      schedule.push_back(Micros(heard_at - *first_heard_at) - nominal);
    } else {
      ++without_heard;
    }
    frames_so_far += b.Frames;
  }

  const double span = Micros(blocks[n - 1].Entry - blocks[0].Entry) / 1e6;
  std::printf("rate %.0f Hz, period %d..%d frames (%.2f ms), %zu callbacks in %.2f s (%.1f/s)%s\n",
              rate, min_frames, max_frames, 1e3 * max_frames / rate, n, span, (n - 1) / span,
              failed ? ", the server went away" : "");
  std::printf("blocks without a heard figure: %zu\n", without_heard);
  PrintSpread("heard", heard);
  PrintSpread("wake-up interval - period", jitter);
  // A steady clock drifting against the card's shows as a slope here; the
  // spread around it is what the device's stream clock has to live with.
  PrintSpread("heard time - nominal schedule", schedule);
  if (schedule.size() > 1) {
    std::printf("%-34s %.1f us over %.1f s\n", "  of which drift (last - first)",
                schedule.back() - schedule.front(), span);
  }
  return 0;
}
