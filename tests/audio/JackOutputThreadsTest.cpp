// The synthesizer's JACK output against a private JACK server with the dummy
// driver: rendering in the server's process callback, what a second client
// receives, and a server that goes away.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "audio/JackOutput.h"
#include "tests/support/JackCapture.h"
#include "tests/support/PrivateJackServer.h"

namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr int kRate = 48000;
constexpr int kPeriod = 256;

// Waits on a real thread's progress with a deadline generous for a loaded machine.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds deadline = std::chrono::seconds(20)) {
  const auto end = TClock::now() + deadline;
  while (!condition()) {
    if (TClock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// What the render function saw, written on JACK's thread and read on the test's.
struct RenderLog {
  std::atomic<int> Blocks{0};
  // The first blocks may run before our ports are connected to the sound
  // card and the latency along the connection is known: no figure there.
  // Once one has come, every block has one.
  std::atomic<int> WithHeard{0};
  std::atomic<int> WithoutHeardAfterFirst{0};
  std::atomic<int> MinFrames{std::numeric_limits<int>::max()};
  std::atomic<int> MaxFrames{0};
  std::atomic<std::int64_t> MinHeardNs{std::numeric_limits<std::int64_t>::max()};
  std::atomic<std::int64_t> MaxHeardNs{std::numeric_limits<std::int64_t>::min()};
  std::atomic<std::int64_t> Rendered{0};

  // Writes the running frame number, counted from 1, left and negated right:
  // a receiver can tell every frame apart and see any gap or repeat.
  TJackOutput::TRenderFn Render() {
    return [this](float* left, float* right, int frames, const TAudioOutput::TBlockTiming& timing) {
      const std::optional<TClock::duration>& heard = timing.Heard;
      JackBufferTake(left);
      JackBufferTake(right);
      const std::int64_t first = Rendered.load(std::memory_order_relaxed);
      for (int i = 0; i < frames; ++i) {
        left[i] = static_cast<float>(first + i + 1);
        right[i] = -left[i];
      }
      JackBufferHandOn(left);
      JackBufferHandOn(right);
      Rendered.store(first + frames, std::memory_order_relaxed);
      MinFrames.store(std::min(MinFrames.load(std::memory_order_relaxed), frames),
                      std::memory_order_relaxed);
      MaxFrames.store(std::max(MaxFrames.load(std::memory_order_relaxed), frames),
                      std::memory_order_relaxed);
      if (heard) {
        const std::int64_t ns = std::chrono::duration_cast<nanoseconds>(*heard).count();
        MinHeardNs.store(std::min(MinHeardNs.load(std::memory_order_relaxed), ns),
                         std::memory_order_relaxed);
        MaxHeardNs.store(std::max(MaxHeardNs.load(std::memory_order_relaxed), ns),
                         std::memory_order_relaxed);
        WithHeard.fetch_add(1, std::memory_order_release);
      } else if (WithHeard.load(std::memory_order_relaxed) > 0) {
        WithoutHeardAfterFirst.fetch_add(1, std::memory_order_relaxed);
      }
      Blocks.fetch_add(1, std::memory_order_release);
    };
  }
};

TEST(JackOutputThreads, OpensNothingAndSaysNothingWithoutAServer) {
  const std::string name = UniqueJackServerName();
  setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  RenderLog log;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::unique_ptr<TJackOutput> output = TJackOutput::Open({}, log.Render());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(output, nullptr);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  // Nor did it start a server of its own under that name.
  EXPECT_FALSE(JackServerAnswers(name));
  EXPECT_EQ(log.Blocks.load(), 0);
  unsetenv("JACK_DEFAULT_SERVER");
}

TEST(JackOutputThreads, RendersTheServersPeriodsIntoThePlaybackPorts) {
  TPrivateJackServer server(kRate, kPeriod);
  ASSERT_EQ(server.Error(), "");
  RenderLog log;
  // Asked for another rate: the server's own rules.
  std::unique_ptr<TJackOutput> output = TJackOutput::Open({.SampleRate = 44100.0}, log.Render());
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->SampleRate(), kRate);
  ASSERT_TRUE(WaitFor([&] { return log.WithHeard.load(std::memory_order_acquire) >= 50; }));

  EXPECT_EQ(log.MinFrames.load(), kPeriod);
  EXPECT_EQ(log.MaxFrames.load(), kPeriod);
  EXPECT_EQ(log.WithoutHeardAfterFirst.load(), 0);

  // Connected to the sound card, left to its first port and right to its second.
  TJackCapture capture(kRate / 2);
  ASSERT_TRUE(capture.Ok());
  const std::vector<std::string> to_first = capture.ConnectionsOf("system:playback_1");
  const std::vector<std::string> to_second = capture.ConnectionsOf("system:playback_2");
  ASSERT_EQ(to_first.size(), 1u);
  ASSERT_EQ(to_second.size(), 1u);
  EXPECT_EQ(to_first[0].rfind("Velmora:", 0), 0u) << to_first[0];
  EXPECT_EQ(to_second[0].rfind("Velmora:", 0), 0u) << to_second[0];
  EXPECT_NE(to_first[0], to_second[0]);

  // Heard: the sound card's latency less how long after the cycle's start
  // the block is rendered. How the two line up depends on JACK's clock
  // against ours and on the load of the machine: a figure printed here and
  // measured by the benches (jack_output_harness), not decided on.
  const nanoseconds card_latency =
      nanoseconds(1'000'000'000LL * capture.PlaybackLatency("system:playback_1") / kRate);
  const nanoseconds period = nanoseconds(1'000'000'000LL * kPeriod / kRate);
  EXPECT_GE(card_latency, period);
  EXPECT_LE(card_latency, 4 * period);
  EXPECT_GT(log.MaxHeardNs.load(), 0);
  std::printf("heard: %.2f to %.2f ms, sound card latency %.2f ms\n", log.MinHeardNs.load() / 1e6,
              log.MaxHeardNs.load() / 1e6, card_latency.count() / 1e6);

  // What arrives there is what was rendered, frame for frame, in order. A
  // cycle the capture misses when the server runs late (an overrun, which
  // it reports) shows as a jump to the start of a later rendered block.
  ASSERT_TRUE(capture.ConnectFrom(to_first[0], to_second[0]));
  ASSERT_TRUE(WaitFor([&] { return capture.Recorded() == capture.Left().size(); }));
  const std::vector<float>& left = capture.Left();
  const std::vector<float>& right = capture.Right();
  // The two connections take effect at a cycle's start each, not necessarily the same.
  std::size_t start = 0;
  while (start < left.size() && (left[start] == 0.0f || right[start] == 0.0f)) ++start;
  ASSERT_LT(start + kRate / 4, left.size()) << "nothing arrived for most of the capture";
  EXPECT_GE(left[start], 1.0f);
  std::size_t wrong = 0, jumps = 0;
  for (std::size_t i = start + 1; i < left.size(); ++i) {
    const bool whole = right[i] == -left[i];
    if (whole && left[i] == left[i - 1] + 1.0f) continue;
    const bool to_a_later_block = whole && left[i] > left[i - 1] &&
                                  std::fmod(left[i] - 1.0f, static_cast<float>(kPeriod)) == 0.0f;
    if (to_a_later_block) {
      ++jumps;
    } else if (wrong++ == 0) {
      ADD_FAILURE() << "frame " << i - start << " after " << left[i - 1] << ": " << left[i] << ", "
                    << right[i];
    }
  }
  EXPECT_EQ(wrong, 0u);
  if (jumps > 0) {
    EXPECT_TRUE(WaitFor([&] { return capture.Xruns() > 0; }, std::chrono::seconds(5)))
        << jumps << " cycles missed without an overrun";
    std::printf("%zu cycles missed in %d overruns\n", jumps, capture.Xruns());
  }
}

class JackOutputServerGoneThreads : public testing::TestWithParam<int> {};

TEST_P(JackOutputServerGoneThreads, FailsAndClosesAtOnce) {
  TPrivateJackServer server(kRate, kPeriod);
  ASSERT_EQ(server.Error(), "");
  RenderLog log;
  std::unique_ptr<TJackOutput> output = TJackOutput::Open({}, log.Render());
  ASSERT_NE(output, nullptr);
  ASSERT_TRUE(WaitFor([&] { return log.Blocks.load(std::memory_order_acquire) >= 10; }));
  EXPECT_FALSE(output->Failed());

  server.Kill(GetParam());
  ASSERT_TRUE(WaitFor([&] { return output->Failed(); })) << "no word of the server's end";

  // Destroyed on a thread of its own, so a hang fails the test instead of stalling it.
  auto closed = std::make_shared<std::atomic<bool>>(false);
  std::thread closer([closed, out = output.release()] {
    delete out;
    closed->store(true);
  });
  if (!WaitFor([&] { return closed->load(); }, std::chrono::seconds(10))) {
    closer.detach();
    FAIL() << "the output did not close after the server went away";
  }
  closer.join();
}

INSTANTIATE_TEST_SUITE_P(Signals, JackOutputServerGoneThreads, testing::Values(SIGTERM, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param == SIGKILL ? std::string("Killed")
                                                        : std::string("Terminated");
                         });

}  // namespace
