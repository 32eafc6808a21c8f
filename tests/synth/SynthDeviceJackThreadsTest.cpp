// The synthesizer through its own JACK client, against a private server on
// the dummy driver at 44.1 kHz (not the 48 kHz the device asks for): it
// renders at the server's rate, on its grid, and gives the output up when the
// server goes away.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioOutputs.h"
#include "synth/SynthDevice.h"
#include "tests/support/AudioOnsets.h"
#include "tests/support/JackCapture.h"
#include "tests/support/PrivateJackServer.h"
#include "tests/support/TestSynthContext.h"

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRate = 44100;
constexpr int kPeriod = 256;
// One synthesizer block: the grain at which a message can start sounding.
constexpr double kBlock = 64;
// Claves on drum channel 9: short and sharp, so onsets never blur.
constexpr std::uint32_t kClaveOn = 0x99 | 75 << 8 | 120 << 16;
constexpr auto kStep = 125ms;
constexpr int kSteps = 8;

template <typename Condition>
bool WaitFor(Condition condition, TClock::duration deadline = 20s) {
  const auto end = TClock::now() + deadline;
  while (!condition()) {
    if (TClock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The system's "jack" output alone, with the font named by path. Its port
// buffers reach the capture client through libjack's futexes, which
// ThreadSanitizer does not see: each block takes and hands them on.
TSynthDeviceConfig ThroughJack() {
  TSynthDeviceConfig config;
  config.SoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  config.AudioDrivers = {"jack"};
  config.Outputs.clear();
  for (const TNamedAudioOutput& entry : SystemAudioOutputs(TestSynthContext().Log)) {
    if (entry.Name != "jack") continue;
    config.Outputs.push_back({entry.Name, [open = entry.Open](const TAudioFormat& format,
                                                              TAudioOutput::TRenderFn render) {
                                return open(format, [render = std::move(render)](
                                                        float* left, float* right, int frames,
                                                        const TAudioOutput::TBlockTiming& timing) {
                                  JackBufferTake(left);
                                  JackBufferTake(right);
                                  render(left, right, frames, timing);
                                  JackBufferHandOn(left);
                                  JackBufferHandOn(right);
                                });
                              }});
  }
  return config;
}

// Destroys the device on a thread of its own: false when that hangs.
bool DestroyWithin(std::unique_ptr<TSynthDevice> synth, TClock::duration deadline = 10s) {
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  TSynthDevice* raw = synth.release();
  std::thread closer([destroyed, raw] {
    delete raw;
    destroyed->store(true);
  });
  if (!WaitFor([&] { return destroyed->load(); }, deadline)) {
    closer.detach();  // the device is left to it rather than freed under it
    return false;
  }
  closer.join();
  return true;
}

TEST(SynthDeviceJackThreads, PlaysItsGridAtTheServersRate) {
  TPrivateJackServer server(kRate, kPeriod);
  ASSERT_EQ(server.Error(), "");
  TSynthDevice synth(TestSynthContext(), ThroughJack());
  ASSERT_FALSE(synth.SoundFontPath().empty()) << "no TimGM6mb.sf2 (timgm6mb-soundfont)";
  TMidiHandle handle = 0;
  ASSERT_EQ(synth.Open(0, handle), kMidiOk);
  EXPECT_EQ(synth.AudioDriver(), "jack");
  EXPECT_TRUE(synth.AudioRunning());
  ASSERT_NE(synth.Synth(), nullptr);
  EXPECT_EQ(synth.Synth()->SampleRate(), kRate);

  // The dummy card has no clock but the server's wake-ups: a cycle the
  // server runs late (an overrun, which it reports) shifts its frames
  // against the monotonic clock the notes are due on, and the capture may
  // miss cycles. The intervals with no overrun reported during them (or
  // within kXrunReport after) are judged, over as many takes as it takes to
  // judge kJudged of them. A server without real-time scheduling on a loaded
  // machine (a sanitizer's build) still runs a cycle late now and then
  // without a report, and a take whose capture lost a hit is left out: the
  // typical (median) interval must lie nearer the step than the interval of
  // a device rendering at its own rate instead of the server's (5065 frames
  // here): which rate it plays at is decided, not how closely the server's
  // frames keep to our clock.
  constexpr std::size_t kJudged = 10;
  constexpr std::size_t kXrunReport = 8 * kPeriod;
  const double step = std::chrono::duration<double>(kStep).count() * kRate;
  std::vector<std::int64_t> judged;
  for (int take = 0; take < 20 && judged.size() < kJudged; ++take) {
    SCOPED_TRACE(take);
    TJackCapture capture(3 * kRate);
    ASSERT_TRUE(capture.Ok());
    // Our ports, as connected to the sound card's.
    const std::vector<std::string> left = capture.ConnectionsOf("system:playback_1");
    const std::vector<std::string> right = capture.ConnectionsOf("system:playback_2");
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(right.size(), 1u);
    ASSERT_TRUE(capture.ConnectFrom(left[0], right[0])) << left[0] << ", " << right[0];
    const TMidiTime first = TMidiClock::now() + 300ms;
    for (int k = 0; k < kSteps; ++k)
      ASSERT_EQ(synth.ShortMessage(handle, kClaveOn, first + k * kStep), kMidiOk);
    ASSERT_TRUE(WaitFor([&] { return capture.Recorded() == capture.Left().size(); }));

    std::vector<float> stereo;
    for (std::size_t i = 0; i < capture.Left().size(); ++i)
      stereo.insert(stereo.end(), {capture.Left()[i], capture.Right()[i]});
    const std::vector<std::int64_t> onsets = FindOnsets(StereoToLevel(stereo), 0.02f);
    if (onsets.size() != static_cast<std::size_t>(kSteps)) continue;
    const std::vector<std::size_t> xruns = capture.XrunFrames();
    std::printf("take %d: %d overruns, intervals", take, capture.Xruns());
    // 125 ms at 44.1 kHz, each hit re-measured against the first.
    std::int64_t previous = onsets[0];
    for (int k = 1; k < kSteps; ++k) {
      const std::int64_t onset = AlignOnset(capture.Left(), onsets[0], onsets[k]);
      const bool overrun = std::any_of(xruns.begin(), xruns.end(), [&](std::size_t at) {
        return static_cast<std::int64_t>(at) > previous &&
               static_cast<std::int64_t>(at) <= onset + static_cast<std::int64_t>(kXrunReport);
      });
      const bool on_step = std::abs(static_cast<double>(onset - previous) - step) <= kBlock;
      std::printf(" %lld%s", static_cast<long long>(onset - previous),
                  overrun   ? "*"
                  : on_step ? ""
                            : "!");
      if (!overrun) judged.push_back(onset - previous);
      previous = onset;
    }
    std::printf("\n");
  }
  ASSERT_GE(judged.size(), kJudged) << "too few intervals without an overrun to judge the grid";
  std::nth_element(judged.begin(), judged.begin() + judged.size() / 2, judged.end());
  const double own_rate_step = step * kRate / 48000.0;
  EXPECT_NEAR(static_cast<double>(judged[judged.size() / 2]), step, (step - own_rate_step) / 2);
  ASSERT_EQ(synth.Close(handle), kMidiOk);
}

TEST(SynthDeviceJackThreads, StopsWhenTheServerGoesAwayAndStartsAgainWhenItComesBack) {
  TPrivateJackServer server(kRate, kPeriod);
  ASSERT_EQ(server.Error(), "");
  auto synth = std::make_unique<TSynthDevice>(TestSynthContext(), ThroughJack());
  TMidiHandle handle = 0;
  ASSERT_EQ(synth->Open(0, handle), kMidiOk);
  ASSERT_TRUE(synth->AudioRunning());

  server.Kill(SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return !synth->AudioRunning(); })) << "the keeper kept a dead output";
  // With no server a note's start finds none, and starts none of its own.
  ASSERT_EQ(synth->ShortMessage(handle, kClaveOn), kMidiOk);
  EXPECT_FALSE(JackServerAnswers(server.Name()));

  // The server comes back (under the same name: the keeper may be reading
  // the environment right now): the notes sent from then on start the output
  // there, the keeper none the worse for a failed start. They go on as a
  // player's would, so a start that a loaded machine made fail too (a
  // server slow to take a client) is tried again with the next note.
  ASSERT_EQ(server.Restart(), "");
  const auto back = TClock::now();
  ASSERT_TRUE(WaitFor([&] {
    return synth->ShortMessage(handle, kClaveOn) == kMidiOk && synth->AudioRunning();
  })) << "no restart on the server's return";
  std::printf("server back -> output running again: %.0f ms\n",
              std::chrono::duration<double, std::milli>(TClock::now() - back).count());
  EXPECT_EQ(synth->AudioDriver(), "jack");
  EXPECT_EQ(synth->AudioStarts(), 2);
  ASSERT_EQ(synth->Close(handle), kMidiOk);
  EXPECT_TRUE(DestroyWithin(std::move(synth))) << "the device hung closing";
}

}  // namespace
