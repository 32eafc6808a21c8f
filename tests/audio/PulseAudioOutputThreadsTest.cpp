// The synthesizer's PulseAudio output against a server of the test's own.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/PulseAudioOutput.h"
#include "rt/ThreadPriority.h"
#include "tests/support/PrivatePulseServer.h"

namespace {

using namespace std::chrono_literals;
using TClock = TAudioOutput::TClock;

constexpr int kBlock = 128;
constexpr int kBuffer = 6 * kBlock;
constexpr double kRate = 48000.0;

TPulseAudioOutput::TFormat TestFormat() {
  TPulseAudioOutput::TFormat format;
  format.SampleRate = kRate;
  format.BlockFrames = kBlock;
  format.BufferFrames = kBuffer;
  return format;
}

// What the output asked of its render function.
struct Blocks {
  std::mutex Mutex;
  std::vector<int> Frames;
  std::vector<std::optional<TClock::duration>> Heard;
  std::vector<bool> NewStream;
  std::vector<TClock::time_point> At;
  bool RealTime = true;  // every block rendered on a real-time thread
  std::atomic<int> Count{0};

  TAudioOutput::TRenderFn Render() {
    return [this](float* left, float* right, int frames, const TAudioOutput::TBlockTiming& timing) {
      for (int i = 0; i < frames; ++i) left[i] = right[i] = 0.0f;
      const bool real_time = CurrentThreadScheduling().RealTime();
      std::lock_guard lock(Mutex);
      Frames.push_back(frames);
      Heard.push_back(timing.Heard);
      NewStream.push_back(timing.NewStream);
      At.push_back(TClock::now());
      RealTime = RealTime && real_time;
      Count.fetch_add(1, std::memory_order_release);
    };
  }
  // When block `index` was rendered.
  TClock::time_point RenderedAt(int index) {
    std::lock_guard lock(Mutex);
    return At.at(static_cast<std::size_t>(index));
  }
  int HeardCount() {
    std::lock_guard lock(Mutex);
    int n = 0;
    for (const auto& h : Heard) n += h.has_value();
    return n;
  }
};

template <typename Condition>
bool WaitFor(Condition condition, TClock::duration deadline = 10s) {
  const auto end = TClock::now() + deadline;
  while (!condition()) {
    if (TClock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Whether this process may make a thread real-time by its own rights.
bool ProcessMayRunRealTime() {
  bool may = false;
  std::thread([&may] { may = MakeCurrentThreadRealTime(1, rmOwn); }).join();
  return may;
}

// Destroys `output` on another thread; false when that has not returned
// within a generous deadline.
bool DestroyWithin(std::unique_ptr<TPulseAudioOutput> output, TClock::duration deadline = 5s) {
  auto done = std::async(std::launch::async, [o = std::move(output)]() mutable { o.reset(); });
  return done.wait_for(deadline) == std::future_status::ready;
}

// A socket that takes connections and never answers: a server hung.
class SilentSocket {
 public:
  explicit SilentSocket(const std::string& path) : FPath(path) {
    unlink(path.c_str());
    FFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (bind(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(FFd, 8) != 0) {
      close(FFd);
      FFd = -1;
    }
  }
  ~SilentSocket() {
    if (FFd >= 0) close(FFd);
    unlink(FPath.c_str());
  }
  bool Listening() const { return FFd >= 0; }

 private:
  std::string FPath;
  int FFd = -1;
};

class PulseAudioOutputThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FServer.Running()) GTEST_SKIP() << "pulseaudio did not start: " << FServer.Log();
  }
  TPrivatePulseServer FServer;
};

TEST_F(PulseAudioOutputThreads, RendersBlocksThatTheServerSaysWhenItHears) {
  Blocks blocks;
  auto output = TPulseAudioOutput::Open(TestFormat(), blocks.Render());
  ASSERT_NE(output, nullptr);
  // Once the stream plays, the server times every block.
  ASSERT_TRUE(WaitFor([&] { return blocks.HeardCount() >= 200; }))
      << blocks.Count << " blocks, " << blocks.HeardCount() << " timed";
  EXPECT_FALSE(output->Failed());
  ASSERT_TRUE(DestroyWithin(std::move(output)));
  const int rendered = blocks.Count.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(blocks.Count.load(), rendered) << "a block rendered after the output was destroyed";

  std::lock_guard lock(blocks.Mutex);
  for (int frames : blocks.Frames) EXPECT_EQ(frames, kBlock);
  // Each block is heard after it is rendered. How much later depends on the
  // server's clock against ours and on the load of the machine: a figure for
  // the benches (heard_timing_harness), recorded here only.
  TClock::duration latest{};
  for (const auto& heard : blocks.Heard) {
    if (!heard) continue;
    EXPECT_GT(*heard, TClock::duration::zero());
    latest = std::max(latest, *heard);
  }
  RecordProperty(
      "LatestHeardMicroseconds",
      static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(latest).count()));
  if (ProcessMayRunRealTime()) {
    EXPECT_TRUE(blocks.RealTime);
  }
}

// A stream that runs dry (here its thread stalls, as on a machine whose
// threads wait for a CPU) grows its buffer one step at a time up to the
// ceiling, and each block tells how far it has grown.
TEST_F(PulseAudioOutputThreads, AStreamThatRunsDryGrowsItsBufferInStepsUpToTheCeiling) {
  TPulseAudioOutput::TFormat format = TestFormat();
  format.GrowFrames = 3 * kBlock;
  format.MaxBufferFrames = kBuffer + 2 * format.GrowFrames;
  std::atomic<bool> stall{false};
  std::mutex mutex;
  std::vector<TClock::duration> grown;  // under mutex
  auto output = TPulseAudioOutput::Open(
      format, [&](float* left, float* right, int frames, const TAudioOutput::TBlockTiming& timing) {
        for (int i = 0; i < frames; ++i) left[i] = right[i] = 0.0f;
        if (stall.exchange(false)) std::this_thread::sleep_for(100ms);
        std::lock_guard lock(mutex);
        grown.push_back(timing.Grown);
      });
  ASSERT_NE(output, nullptr);
  const auto blocks = [&] {
    std::lock_guard lock(mutex);
    return grown.size();
  };
  ASSERT_TRUE(WaitFor([&] { return blocks() >= 400; }));  // playing for a second
  // A loaded machine (a sanitizer's build, tests side by side) may have run
  // it dry already: it grew in whole steps then too.
  EXPECT_EQ((output->BufferFrames() - kBuffer) % format.GrowFrames, 0);
  for (int stalls = 0; output->BufferFrames() < format.MaxBufferFrames; ++stalls) {
    ASSERT_LT(stalls, 6) << "the buffer stayed at " << output->BufferFrames() << " frames";
    const int before = output->BufferFrames();
    stall = true;
    ASSERT_TRUE(WaitFor([&] { return output->BufferFrames() > before; }));
    EXPECT_EQ((output->BufferFrames() - kBuffer) % format.GrowFrames, 0);
  }
  // At the ceiling it grows no more.
  const std::size_t at_ceiling = blocks();
  stall = true;
  ASSERT_TRUE(WaitFor([&] { return blocks() >= at_ceiling + 400; }));
  EXPECT_EQ(output->BufferFrames(), format.MaxBufferFrames);
  ASSERT_TRUE(DestroyWithin(std::move(output)));

  // Blocks tell each step as it is taken: never less than the block before,
  // in whole steps, and at the end all of it.
  const double step = format.GrowFrames / kRate;
  std::lock_guard lock(mutex);
  for (std::size_t i = 1; i < grown.size(); ++i) {
    ASSERT_GE(grown[i], grown[i - 1]) << "block " << i;
    const double steps = std::chrono::duration<double>(grown[i]).count() / step;
    EXPECT_NEAR(steps, std::round(steps), 1e-3) << "block " << i;
  }
  EXPECT_NEAR(std::chrono::duration<double>(grown.back()).count(),
              (format.MaxBufferFrames - kBuffer) / kRate, 1e-6);
}

TEST_F(PulseAudioOutputThreads, WaitsForAServerThatWentAwayAndPlaysANewStreamWhenItIsBack) {
  Blocks blocks;
  auto output = TPulseAudioOutput::Open(TestFormat(), blocks.Render());
  ASSERT_NE(output, nullptr);
  ASSERT_TRUE(WaitFor([&] { return blocks.Count.load() >= 20; }));
  EXPECT_TRUE(output->Connected());
  FServer.Kill();
  ASSERT_TRUE(WaitFor([&] { return !output->Connected(); }));
  EXPECT_FALSE(output->Failed()) << "a server gone is waited for";
  // Nothing is rendered while the server is away.
  const int before = blocks.Count.load();
  std::this_thread::sleep_for(3 * kPulseAudioRetry);
  EXPECT_EQ(blocks.Count.load(), before);

  FServer.Restart();
  ASSERT_TRUE(FServer.Running()) << FServer.Log();
  const auto back = TClock::now();
  ASSERT_TRUE(WaitFor([&] { return blocks.Count.load() >= before + 20; }))
      << "no blocks once the server was back";
  std::printf("server back -> first block of the new stream: %.0f ms\n",
              std::chrono::duration<double, std::milli>(blocks.RenderedAt(before) - back).count());
  EXPECT_TRUE(output->Connected());
  EXPECT_FALSE(output->Failed());
  {
    // The first block back, and only that, begins a new stream; the server
    // times the new stream's blocks again.
    std::lock_guard lock(blocks.Mutex);
    for (std::size_t i = 0; i < blocks.NewStream.size(); ++i)
      EXPECT_EQ(blocks.NewStream[i], i == static_cast<std::size_t>(before)) << "block " << i;
  }
  const int timed = blocks.HeardCount();
  EXPECT_TRUE(WaitFor([&] { return blocks.HeardCount() >= timed + 20; }));
  EXPECT_TRUE(DestroyWithin(std::move(output)));
}

// Closed while it waits: between tries, and in a try that the server it
// found never answers.
TEST_F(PulseAudioOutputThreads, StopsAtOnceWhileWaitingForTheServer) {
  for (const bool hung : {false, true}) {
    SCOPED_TRACE(hung ? "a server that does not answer" : "no server");
    if (!FServer.Running()) FServer.Restart();
    ASSERT_TRUE(FServer.Running()) << FServer.Log();
    Blocks blocks;
    auto output = TPulseAudioOutput::Open(TestFormat(), blocks.Render());
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(WaitFor([&] { return blocks.Count.load() >= 20; }));
    FServer.Kill();
    ASSERT_TRUE(WaitFor([&] { return !output->Connected(); }));
    std::optional<SilentSocket> silent;
    if (hung) {
      silent.emplace(FServer.Socket());
      ASSERT_TRUE(silent->Listening());
    }
    std::this_thread::sleep_for(kPulseAudioRetry + kPulseAudioRetry / 2);  // a try under way
    const auto closing = TClock::now();
    ASSERT_TRUE(DestroyWithin(std::move(output))) << "closing hung";
    std::printf("closed while waiting for %s: %.1f ms\n", hung ? "a hung server" : "the server",
                std::chrono::duration<double, std::milli>(TClock::now() - closing).count());
  }
}

TEST(PulseAudioOutputNoServerThreads, OpeningWithoutAnAnsweringServerGivesNoOutput) {
  const std::string silent = "/tmp/velmora-silent-" + std::to_string(getpid());
  SilentSocket hung(silent);
  ASSERT_TRUE(hung.Listening());
  const char* old = std::getenv("PULSE_SERVER");
  const std::string saved = old != nullptr ? old : "";
  for (const std::string& server : {std::string("/nonexistent/velmora-no-server"), silent}) {
    SCOPED_TRACE(server);
    setenv("PULSE_SERVER", ("unix:" + server).c_str(), 1);
    Blocks blocks;
    auto opened = std::async(std::launch::async, [&] {
      return TPulseAudioOutput::Open(TestFormat(), blocks.Render()) != nullptr;
    });
    ASSERT_EQ(opened.wait_for(10s), std::future_status::ready) << "opening hung";
    EXPECT_FALSE(opened.get());
    EXPECT_EQ(blocks.Count.load(), 0);
  }
  if (old != nullptr)
    setenv("PULSE_SERVER", saved.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
}

}  // namespace
