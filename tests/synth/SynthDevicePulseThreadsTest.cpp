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
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "synth/SynthDevice.h"
#include "tests/support/AudioOnsets.h"
#include "tests/support/PrivatePulseServer.h"
#include "tests/support/PulseMonitorRecorder.h"
#include "tests/support/TestSynthContext.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Claves on drum channel 9: short and sharp, so onsets never blur.
constexpr std::uint32_t kClaveOn = 0x99 | 75 << 8 | 120 << 16;
constexpr auto kStep = 125ms;
// A clave peaks above 0.1 through the sink; 50 ms after one, the next may count.
constexpr float kOnsetLevel = 0.05f;
constexpr std::int64_t kQuietFrames = 2400;
// Whatever the machine's load: a send or a close that takes this long hangs.
constexpr auto kWatchdog = 5s;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <typename Condition>
bool WaitFor(Condition condition, Clock::duration deadline) {
  const auto end = Clock::now() + deadline;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

SynthDeviceConfig ThroughPulseAudio() {
  SynthDeviceConfig config;
  config.SoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  config.AudioDrivers = {"pulseaudio"};
  return config;
}

// A clave on every step from `first` on, each sent a little late as a
// loaded timer's worker would send it, on a thread of its own like the
// worker's, to whichever handle is open.
class GridSender {
 public:
  GridSender(SynthDevice& synth, MidiHandle handle, MidiTime first)
      : synth_(synth), first_(first), handle_(handle), thread_([this] { Run(); }) {}
  ~GridSender() {
    if (thread_.joinable()) thread_.join();
  }

  void SetHandle(MidiHandle handle) { handle_.store(handle); }
  // false when the thread has not ended within the watchdog: a send hangs.
  bool Stop() {
    stop_.store(true);
    if (!WaitFor([this] { return done_.load(); }, kWatchdog)) {
      thread_.detach();
      return false;
    }
    thread_.join();
    return true;
  }
  Clock::duration LongestSend() const { return Clock::duration(longest_.load()); }
  int Refused() const { return refused_.load(); }

 private:
  void Run() {
    for (int k = 0; !stop_.load(); ++k) {
      const MidiTime due = first_ + k * kStep;
      std::this_thread::sleep_until(due + std::chrono::microseconds((k * 2917) % 6000));
      const auto sending = Clock::now();
      // A handle closed under it (a device change) is refused, as it should.
      if (synth_.ShortMessage(handle_.load(), kClaveOn, due) != kMidiOk) refused_.fetch_add(1);
      const auto took = (Clock::now() - sending).count();
      if (took > longest_.load()) longest_.store(took);
    }
    done_.store(true);
  }

  SynthDevice& synth_;
  const MidiTime first_;
  std::atomic<MidiHandle> handle_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<Clock::rep> longest_{0};
  std::atomic<int> refused_{0};
  std::thread thread_;  // last: starts once the rest is set
};

// Runs `job` on a thread of its own: false when it has not returned within
// the watchdog (the thread is then left to it).
template <typename Job>
bool CompletesOnItsOwn(Job job, Clock::duration& took) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  const auto start = Clock::now();
  std::thread runner([done, job]() mutable {
    job();
    done->store(true);
  });
  if (!WaitFor([&] { return done->load(); }, kWatchdog)) {
    runner.detach();
    return false;
  }
  runner.join();
  took = Clock::now() - start;
  return true;
}

// The onsets a recording holds, each at the time the sink played it.
std::vector<MidiTime> HeardOnsets(const PulseMonitorRecorder& recording) {
  const std::vector<float> frames = recording.Frames();
  const std::vector<float> level = StereoToLevel(frames);
  std::vector<float> left(level.size());
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = frames[2 * i];
  std::vector<std::int64_t> onsets = FindOnsets(level, kOnsetLevel, kQuietFrames);
  // A hit the recording began in the middle of is no onset.
  std::erase_if(onsets, [](std::int64_t onset) { return onset < kQuietFrames; });
  std::vector<MidiTime> heard;
  for (std::int64_t onset : onsets)
    heard.push_back(recording.FrameTime(AlignOnset(left, onsets.front(), onset)));
  return heard;
}

// How far `heard` lies from the nearest step of the grid from `first`, once
// `offset` (the latency, the sound's own lead-in) is taken off.
Clock::duration OffGrid(MidiTime heard, MidiTime first, Clock::duration offset) {
  const auto since = heard - offset - first;
  const auto steps = std::llround(std::chrono::duration<double>(since) / kStep);
  return since - steps * std::chrono::duration_cast<Clock::duration>(kStep);
}

TEST(SynthDevicePulseThreads, TheBeatComesBackOnItsGridWhenTheServerReturns) {
  PrivatePulseServer server(/*shared_memory=*/false);
  if (!server.Running()) GTEST_SKIP() << "pulseaudio did not start: " << server.Log();
  auto synth = std::make_unique<SynthDevice>(TestSynthContext(), ThroughPulseAudio());
  ASSERT_FALSE(synth->SoundFontPath().empty()) << "no TimGM6mb.sf2 (timgm6mb-soundfont)";
  MidiHandle handle = 0;
  ASSERT_EQ(synth->Open(0, handle), kMidiOk);
  ASSERT_EQ(synth->AudioDriver(), "pulseaudio");

  // A null sink takes up to its idle period (2 s) to take up a new stream:
  // the grid starts once its monitor is heard.
  auto before = std::make_unique<PulseMonitorRecorder>();
  ASSERT_TRUE(before->Started());
  ASSERT_TRUE(WaitFor([&] { return before->Recorded() > 0; }, kWatchdog))
      << "the monitor is silent";
  const MidiTime first = MidiClock::now() + 200ms;
  auto sender = std::make_unique<GridSender>(*synth, handle, first);
  // What a hung thread still uses is left to it rather than freed under it.
  const auto abandon = [&] {
    (void)sender.release();
    (void)synth.release();
  };
  std::this_thread::sleep_until(first + 16 * kStep);

  // Gone while playing, as a crash would take it.
  server.Kill();
  const auto killed = Clock::now();
  std::this_thread::sleep_for(300ms);
  // A device change while it is away: the synthesizer closed and opened again.
  Clock::duration change{};
  MidiHandle reopened = 0;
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
  const auto back = Clock::now();
  PulseMonitorRecorder after;
  ASSERT_TRUE(after.Started());
  // The null sink again takes its while to take up the new streams.
  std::this_thread::sleep_for(4s);
  if (!sender->Stop()) {
    abandon();
    FAIL() << "a send hung";
  }
  std::this_thread::sleep_for(300ms);  // the last notes reach the monitor

  // The grid as heard before the server went away: the due times plus one
  // offset, the same for every note.
  const std::vector<MidiTime> heard_before = HeardOnsets(*before);
  before.reset();
  ASSERT_GE(heard_before.size(), 8u) << "too little heard before the server went away";
  std::vector<Clock::duration> offsets;
  for (MidiTime heard : heard_before) offsets.push_back(OffGrid(heard, first, 0s));
  std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
  // Latency and lead-in are below a step, so the nearest step is the note's own.
  const Clock::duration offset = offsets[offsets.size() / 2];

  const std::vector<MidiTime> heard_after = HeardOnsets(after);
  ASSERT_GE(heard_after.size(), 8u) << "the beat did not come back";
  std::printf(
      "sends: longest %.2f ms, %d refused during the device change; device change "
      "while away %.1f ms\n",
      Ms(sender->LongestSend()), sender->Refused(), Ms(change));
  std::printf("server back -> first heard %.0f ms; off the grid (ms):", Ms(heard_after[0] - back));
  for (MidiTime heard : heard_after) std::printf(" %.1f", Ms(OffGrid(heard, first, offset)));
  std::printf("\n");
  // The first may be the newest step due while the stream started, played
  // at once; the ones after it are on the grid from before, but for a block
  // a loaded machine's server played late now and then. A grid moved by the
  // loss would move them all.
  std::size_t on_grid = 0;
  for (std::size_t i = 1; i < heard_after.size(); ++i)
    on_grid += std::abs(Ms(OffGrid(heard_after[i], first, offset))) <= 4.0;
  EXPECT_GE(4 * on_grid, 3 * (heard_after.size() - 1))
      << on_grid << " of " << heard_after.size() - 1 << " within 4 ms of the grid";

  // Gone again, and the device closed and destroyed while it is away.
  server.Kill();
  std::this_thread::sleep_for(300ms);
  Clock::duration close{}, destroy{};
  SynthDevice* device = synth.get();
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
