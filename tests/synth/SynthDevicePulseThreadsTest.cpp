// The synthesizer through its own PulseAudio stream into a private server's
// null sink, whose monitor is recorded: the server is killed while a grid of
// claves plays and started again on the same socket. Sends and device
// changes go on meanwhile, the beat comes back on its grid, and a close
// while the server is away completes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio/PulseAudioOutput.h"
#include "synth/SynthDevice.h"
#include "tests/support/AudioOnsets.h"
#include "tests/support/PrivatePulseServer.h"
#include "tests/support/PulseMonitorRecorder.h"
#include "tests/support/TestSynthContext.h"

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Claves on drum channel 9: short and sharp, so onsets never blur.
constexpr std::uint32_t kClaveOn = 0x99 | 75 << 8 | 120 << 16;
constexpr auto kStep = 125ms;
// A step as the recording counts it.
constexpr double kStepFrames =
    std::chrono::duration<double>(kStep).count() * TPulseMonitorRecorder::kRate;
// A clave peaks above 0.1 through the sink; 50 ms after one, the next may count.
constexpr float kOnsetLevel = 0.05f;
constexpr std::int64_t kQuietFrames = 2400;
constexpr double kFramesPerMs = TPulseMonitorRecorder::kRate / 1000.0;
// Whatever the machine's load: a send or a close that takes this long hangs.
constexpr auto kWatchdog = 5s;

double Ms(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <typename Condition>
bool WaitFor(Condition condition, TClock::duration deadline) {
  const auto end = TClock::now() + deadline;
  while (!condition()) {
    if (TClock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TSynthDeviceConfig ThroughPulseAudio() {
  TSynthDeviceConfig config;
  config.SoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  config.AudioDrivers = {"pulseaudio"};
  return config;
}

// Each step the latency grows is told once, off the audio thread, with the
// latency it grew to: here the audio thread stalls now and then, as on a
// machine whose threads wait for a CPU, and the stream runs dry.
TEST(SynthDevicePulseThreads, EachStepTheLatencyGrowsIsToldOnceWithTheLatencyItGrewTo) {
  TPrivatePulseServer server(/*shared_memory=*/false);
  if (!server.Running()) GTEST_SKIP() << "pulseaudio did not start: " << server.Log();
  std::atomic<bool> stall{false};
  std::atomic<std::thread::id> audio_thread{};
  TSynthDeviceConfig config = ThroughPulseAudio();
  config.Outputs = {{"pulseaudio", [&](const TAudioFormat& format, TAudioOutput::TRenderFn render) {
                       return OpenPulseAudioOutput(
                           format, [&, render](float* left, float* right, int frames,
                                               const TAudioOutput::TBlockTiming& timing) {
                             audio_thread.store(std::this_thread::get_id());
                             if (stall.exchange(false)) std::this_thread::sleep_for(100ms);
                             render(left, right, frames, timing);
                           });
                     }}};
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> told;  // under mutex
  int told_on_the_audio_thread = 0;             // under mutex
  TSynthDevice synth(TestSynthContext(), config);
  ASSERT_FALSE(synth.SoundFontPath().empty()) << "no TimGM6mb.sf2 (timgm6mb-soundfont)";
  synth.OnLatencyGrown = [&](std::chrono::milliseconds latency) {
    std::lock_guard lock(mutex);
    told.push_back(latency);
    if (std::this_thread::get_id() == audio_thread.load()) ++told_on_the_audio_thread;
  };
  const auto told_so_far = [&] {
    std::lock_guard lock(mutex);
    return told;
  };
  TMidiHandle handle = 0;
  ASSERT_EQ(synth.Open(0, handle), kMidiOk);
  ASSERT_EQ(synth.AudioDriver(), "pulseaudio");
  ASSERT_EQ(synth.ShortMessage(handle, kClaveOn), kMidiOk);  // keeps the output running
  ASSERT_TRUE(WaitFor([&] { return audio_thread.load() != std::thread::id(); }, kWatchdog));
  // A null sink takes up to 2 s to take up a new stream, which runs dry
  // only once it plays. A loaded machine may have run it dry already: those
  // steps are told too.
  for (int steps = 0; steps < 3; ++steps) {
    const auto before = synth.Latency();
    ASSERT_TRUE(WaitFor(
        [&] {
          stall = true;
          std::this_thread::sleep_for(300ms);
          return synth.Latency() > before;
        },
        2 * kWatchdog))
        << "the latency stayed at " << before.count() << " ms";
  }
  ASSERT_TRUE(WaitFor([&] { return static_cast<int>(told_so_far().size()) >=
                                   synth.LatencyGrowths(); },
                      kWatchdog));
  ASSERT_EQ(synth.Close(handle), kMidiOk);
  const std::vector<std::chrono::milliseconds> steps = told_so_far();
  ASSERT_EQ(static_cast<int>(steps.size()), synth.LatencyGrowths());
  ASSERT_GE(steps.size(), 3u);
  const auto step = std::chrono::duration_cast<std::chrono::milliseconds>(kPulseAudioGrowStep);
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(steps[i], config.Latency + static_cast<int>(i + 1) * step) << "step " << i;
  EXPECT_EQ(steps.back(), synth.Latency());
  std::lock_guard lock(mutex);
  EXPECT_EQ(told_on_the_audio_thread, 0);
}

// A clave on every step from `first` on, each sent a little late as a
// loaded timer's worker would send it, on a thread of its own like the
// worker's, to whichever handle is open.
class GridSender {
 public:
  GridSender(TSynthDevice& synth, TMidiHandle handle, TMidiTime first)
      : FSynth(synth), first_(first), FHandle(handle), FThread([this] { Run(); }) {}
  ~GridSender() {
    if (FThread.joinable()) FThread.join();
  }

  void SetHandle(TMidiHandle handle) { FHandle.store(handle); }
  // false when the thread has not ended within the watchdog: a send hangs.
  bool Stop() {
    stop_.store(true);
    if (!WaitFor([this] { return done_.load(); }, kWatchdog)) {
      FThread.detach();
      return false;
    }
    FThread.join();
    return true;
  }
  TClock::duration LongestSend() const { return TClock::duration(longest_.load()); }
  int Refused() const { return refused_.load(); }

 private:
  void Run() {
    for (int k = 0; !stop_.load(); ++k) {
      const TMidiTime due = first_ + k * kStep;
      std::this_thread::sleep_until(due + std::chrono::microseconds((k * 2917) % 6000));
      const auto sending = TClock::now();
      // A handle closed under it (a device change) is refused, as it should.
      if (FSynth.ShortMessage(FHandle.load(), kClaveOn, due) != kMidiOk) refused_.fetch_add(1);
      const auto took = (TClock::now() - sending).count();
      if (took > longest_.load()) longest_.store(took);
    }
    done_.store(true);
  }

  TSynthDevice& FSynth;
  const TMidiTime first_;
  std::atomic<TMidiHandle> FHandle;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<TClock::rep> longest_{0};
  std::atomic<int> refused_{0};
  std::thread FThread;  // last: starts once the rest is set
};

// Runs `job` on a thread of its own: false when it has not returned within
// the watchdog (the thread is then left to it).
template <typename Job>
bool CompletesOnItsOwn(Job job, TClock::duration& took) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  const auto start = TClock::now();
  std::thread runner([done, job]() mutable {
    job();
    done->store(true);
  });
  if (!WaitFor([&] { return done->load(); }, kWatchdog)) {
    runner.detach();
    return false;
  }
  runner.join();
  took = TClock::now() - start;
  return true;
}

// The onsets a recording holds, in its frames, each re-measured against the
// first.
std::vector<std::int64_t> HeardOnsets(const TPulseMonitorRecorder& recording) {
  const std::vector<float> frames = recording.Frames();
  const std::vector<float> level = StereoToLevel(frames);
  std::vector<float> left(level.size());
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = frames[2 * i];
  std::vector<std::int64_t> onsets = FindOnsets(level, kOnsetLevel, kQuietFrames);
  // A hit the recording began in the middle of is no onset.
  std::erase_if(onsets, [](std::int64_t onset) { return onset < kQuietFrames; });
  std::vector<std::int64_t> heard;
  for (std::int64_t onset : onsets) heard.push_back(AlignOnset(left, onsets.front(), onset));
  return heard;
}

// Heard onsets as steps of a beat: each one's step, counted from the first
// by the frames between hits, and how far it lies from the straight line
// (least squares) through frames against steps. The line's slope is the
// step as the recording's clock counts it, so how fast that clock runs
// against ours changes nothing. A hit played late stands off the line: the
// line is fitted again without the one farthest off while that one is more
// than `tolerance` off, so the few late ones do not pull it.
struct Beat {
  std::vector<std::int64_t> Steps;
  std::vector<double> Residuals;  // frames, against the final line
  std::size_t OnLine = 0;         // hits within the tolerance of it
  double StepFrames = 0.0;        // the line's slope
};

Beat AsBeat(const std::vector<std::int64_t>& onsets, double tolerance) {
  Beat beat;
  for (std::size_t i = 0; i < onsets.size(); ++i) {
    beat.Steps.push_back(
        i == 0 ? 0
               : beat.Steps.back() +
                     std::llround(static_cast<double>(onsets[i] - onsets[i - 1]) / kStepFrames));
  }
  std::vector<bool> fitted(onsets.size(), true);
  while (true) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < onsets.size(); ++i) {
      if (!fitted[i]) continue;
      const double x = static_cast<double>(beat.Steps[i]);
      const double y = static_cast<double>(onsets[i] - onsets[0]);
      n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    beat.StepFrames = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double intercept = (sy - beat.StepFrames * sx) / n;
    beat.Residuals.clear();
    // The worst among the hits still fitted: one already left out may stay
    // farther off than any of them.
    std::optional<std::size_t> worst;
    for (std::size_t i = 0; i < onsets.size(); ++i) {
      beat.Residuals.push_back(static_cast<double>(onsets[i] - onsets[0]) -
                               (intercept + beat.StepFrames * static_cast<double>(beat.Steps[i])));
      if (fitted[i] && (!worst || std::abs(beat.Residuals[i]) > std::abs(beat.Residuals[*worst])))
        worst = i;
    }
    if (!worst || std::abs(beat.Residuals[*worst]) <= tolerance || n <= 3) break;
    fitted[*worst] = false;
  }
  beat.OnLine = static_cast<std::size_t>(
      std::count_if(beat.Residuals.begin(), beat.Residuals.end(),
                    [tolerance](double residual) { return std::abs(residual) <= tolerance; }));
  return beat;
}

// A stream that runs dry grows its latency by a step, and the one interval
// in which it grew is that much longer: the beat moves once and holds its
// grid around the move. `grown` is how far the latency grew while the
// onsets were heard; the intervals longer by whole growth steps (up to that
// much in all) are taken back out, so that a beat that grew is judged as
// one line. Nothing else is changed.
std::vector<std::int64_t> WithoutGrowth(std::vector<std::int64_t> onsets, double grown,
                                        double tolerance) {
  const double growth =
      std::chrono::duration<double>(kPulseAudioGrowStep).count() * TPulseMonitorRecorder::kRate;
  if (onsets.empty()) return onsets;
  double left = grown, taken = 0.0;
  std::int64_t previous = onsets[0];
  for (std::size_t i = 1; i < onsets.size(); ++i) {
    const std::int64_t heard = onsets[i];
    const double interval = static_cast<double>(heard - previous);
    previous = heard;
    const double extra = interval - std::round(interval / kStepFrames) * kStepFrames;
    const double steps = std::round(extra / growth);
    if (steps >= 1 && steps * growth <= left + tolerance &&
        std::abs(extra - steps * growth) <= tolerance) {
      taken += steps * growth;
      left -= steps * growth;
    }
    onsets[i] -= static_cast<std::int64_t>(std::llround(taken));
  }
  return onsets;
}

TEST(SynthDevicePulseThreads, TheBeatComesBackOnItsGridWhenTheServerReturns) {
  TPrivatePulseServer server(/*shared_memory=*/false);
  if (!server.Running()) GTEST_SKIP() << "pulseaudio did not start: " << server.Log();
  auto synth = std::make_unique<TSynthDevice>(TestSynthContext(), ThroughPulseAudio());
  ASSERT_FALSE(synth->SoundFontPath().empty()) << "no TimGM6mb.sf2 (timgm6mb-soundfont)";
  TMidiHandle handle = 0;
  ASSERT_EQ(synth->Open(0, handle), kMidiOk);
  ASSERT_EQ(synth->AudioDriver(), "pulseaudio");

  // A null sink takes up to its idle period (2 s) to take up a new stream:
  // the grid starts once its monitor is heard.
  auto before = std::make_unique<TPulseMonitorRecorder>();
  ASSERT_TRUE(before->Started());
  ASSERT_TRUE(WaitFor([&] { return before->Recorded() > 0; }, kWatchdog))
      << "the monitor is silent";
  const TMidiTime first = TMidiClock::now() + 200ms;
  auto sender = std::make_unique<GridSender>(*synth, handle, first);
  // What a hung thread still uses is left to it rather than freed under it.
  const auto abandon = [&] {
    (void)sender.release();
    (void)synth.release();
  };
  std::this_thread::sleep_until(first + 16 * kStep);

  // Gone while playing, as a crash would take it.
  server.Kill();
  const auto killed = TClock::now();
  std::this_thread::sleep_for(300ms);
  // A device change while it is away: the synthesizer closed and opened again.
  TClock::duration change{};
  TMidiHandle reopened = 0;
  if (!CompletesOnItsOwn(
          [&synth, handle, &reopened] {
            synth->Close(handle);
            synth->Open(0, reopened);
          },
          change)) {
    abandon();
    FAIL() << "a device change hung while the server was away";
  }
  ASSERT_NE(reopened, 0);
  handle = reopened;
  sender->SetHandle(handle);
  std::this_thread::sleep_until(killed + 1s);

  server.Restart();
  ASSERT_TRUE(server.Running()) << server.Log();
  const auto back = TClock::now();
  const std::chrono::milliseconds latency_back = synth->Latency();
  TPulseMonitorRecorder after;
  ASSERT_TRUE(after.Started());
  // The null sink again takes its while to take up the new streams.
  std::this_thread::sleep_for(4s);
  if (!sender->Stop()) {
    abandon();
    FAIL() << "a send hung";
  }
  std::this_thread::sleep_for(300ms);  // the last notes reach the monitor
  const std::chrono::milliseconds grown = synth->Latency() - latency_back;

  const std::vector<std::int64_t> heard_before = HeardOnsets(*before);
  before.reset();
  ASSERT_GE(heard_before.size(), 8u) << "too little heard before the server went away";

  // Whether the beat after the loss keeps the phase of the one before is the
  // renderer's to show (TimedRendererTest): two recordings' frames compare
  // only through clocks that need not agree. Heard here: one beat again.
  // The first hit may be the newest step due while the stream started,
  // played at once; from the next on, one hit a step, in order, on one line,
  // but for a step a loaded machine played late now and then.
  const std::vector<std::int64_t> heard_after = HeardOnsets(after);
  ASSERT_GE(heard_after.size(), 9u) << "the beat did not come back";
  constexpr double kTolerance = 4 * kFramesPerMs;
  const Beat beat =
      AsBeat(WithoutGrowth({heard_after.begin() + 1, heard_after.end()},
                           static_cast<double>(grown.count()) * kFramesPerMs, kTolerance),
             kTolerance);
  std::printf(
      "sends: longest %.2f ms, %d refused during the device change; device change "
      "while away %.1f ms\n",
      Ms(sender->LongestSend()), sender->Refused(), Ms(change));
  std::printf(
      "server back -> first heard %.0f ms; latency grew by %lld ms; step %.1f frames; off the "
      "line (ms):",
      Ms(after.FrameTime(heard_after[0]) - back), static_cast<long long>(grown.count()),
      beat.StepFrames);
  for (double residual : beat.Residuals) std::printf(" %.1f", residual / kFramesPerMs);
  std::printf("\n");
  for (std::size_t i = 1; i < beat.Steps.size(); ++i)
    EXPECT_GT(beat.Steps[i], beat.Steps[i - 1])
        << "hits " << i - 1 << " and " << i << " on one step";
  // Of the steps from the first hit to the last, three in four are heard on
  // the line: neither a beat of another step nor one falling apart passes.
  const std::int64_t steps = beat.Steps.back() + 1;
  EXPECT_GE(4 * static_cast<std::int64_t>(beat.OnLine), 3 * steps)
      << beat.OnLine << " of " << steps << " steps heard within 4 ms of the beat's line";

  // Gone again, and the device closed and destroyed while it is away.
  server.Kill();
  std::this_thread::sleep_for(300ms);
  TClock::duration close{}, destroy{};
  TSynthDevice* device = synth.get();
  if (!CompletesOnItsOwn([device, handle] { device->Close(handle); }, close)) {
    abandon();
    FAIL() << "a close hung while the server was away";
  }
  (void)synth.release();
  if (!CompletesOnItsOwn([device] { delete device; }, destroy))
    FAIL() << "the device's destruction hung while the server was away";
  std::printf("while away: close %.2f ms, destruction %.2f ms\n", Ms(close), Ms(destroy));
}

}  // namespace
