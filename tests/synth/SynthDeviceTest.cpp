#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "synth/SynthDevice.h"
#include "tests/support/AudioOnsets.h"
#include "tests/support/CaptureAudioOutput.h"
#include "tests/support/ManualAudioOutput.h"
#include "tests/support/TestSynthContext.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kTenMs = 480;
// FluidSynth's effects keep a tiny offset against denormals: this is silence.
constexpr float kSilence = 1e-6f;

constexpr std::uint32_t ShortWord(int status, int data1, int data2) {
  return static_cast<std::uint32_t>(status | data1 << 8 | data2 << 16);
}

// Drum channel 9, acoustic snare, loud.
constexpr std::uint32_t kSnareOn = ShortWord(0x99, 38, 110);

TSynthDeviceConfig NoOutput() {
  TSynthDeviceConfig config;
  config.AudioDrivers.clear();
  config.SampleRate = kRate;
  return config;
}

class SynthDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FSynth.SoundFontPath().empty()) << "no GM sound font (timgm6mb-soundfont)";
    ASSERT_EQ(FSynth.Open(0, FHandle), kMidiOk);
    ASSERT_NE(FHandle, 0);
  }

  // Peak level of the next `frames` frames, both channels.
  float RenderPeak(int frames) {
    std::vector<float> left(frames), right(frames);
    EXPECT_TRUE(FOutput.Render(left.data(), right.data(), frames));
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i) {
      peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }
    return peak;
  }

  TMidiResult SendSysEx(std::vector<std::uint8_t> bytes) {
    TMidiResult r = FSynth.PrepareLongMessage(FHandle, bytes.data(), bytes.size());
    if (r != kMidiOk) return r;
    r = FSynth.SendLongMessage(FHandle, bytes.data(), bytes.size());
    if (r != kMidiOk) return r;
    return FSynth.UnprepareLongMessage(FHandle);
  }

  TMidiResult MasterVolume(std::uint8_t msb) {
    return SendSysEx({0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, msb, 0xF7});
  }

  // A channel once every message sent so far has been played: the frames
  // they are due at are rendered, and then a block, in which those that came
  // late play.
  TSynthChannelState Channel(int channel) {
    EXPECT_TRUE(FOutput.RenderThrough(TMidiClock::now() + TSynthDeviceConfig{}.Latency));
    RenderPeak(kTenMs);
    TSynthChannelState state;
    const TSynthEngine* synth = FSynth.Synth();
    EXPECT_TRUE(synth != nullptr && synth->ChannelState(channel, state));
    return state;
  }

  TManualAudioOutput FOutput;
  TSynthDevice FSynth{TestSynthContext(), RenderedByHand(FOutput)};
  TMidiHandle FHandle = 0;
};

TEST_F(SynthDeviceTest, DrumNoteSoundsOnlyAfterItsNoteOn) {
  EXPECT_LT(RenderPeak(10 * kTenMs), kSilence);
  ASSERT_EQ(FSynth.ShortMessage(FHandle, kSnareOn), kMidiOk);
  EXPECT_GT(RenderPeak(10 * kTenMs), 0.01f);
}

TEST_F(SynthDeviceTest, MasterVolumeZeroSilencesAndFullRestores) {
  ASSERT_EQ(MasterVolume(0), kMidiOk);
  ASSERT_EQ(FSynth.ShortMessage(FHandle, kSnareOn), kMidiOk);
  EXPECT_LT(RenderPeak(10 * kTenMs), kSilence);

  ASSERT_EQ(MasterVolume(127), kMidiOk);
  ASSERT_EQ(FSynth.ShortMessage(FHandle, kSnareOn), kMidiOk);
  EXPECT_GT(RenderPeak(10 * kTenMs), 0.01f);
}

TEST_F(SynthDeviceTest, MasterVolumeScalesTheLevel) {
  // The same hit at full and at half master volume, each on a fresh device
  // once the reverb of the one before has died away.
  auto hit = [&](std::uint8_t volume) {
    RenderPeak(200 * kTenMs);
    EXPECT_EQ(FSynth.Close(FHandle), kMidiOk);
    EXPECT_EQ(FSynth.Open(0, FHandle), kMidiOk);
    EXPECT_EQ(MasterVolume(volume), kMidiOk);
    EXPECT_EQ(FSynth.ShortMessage(FHandle, kSnareOn), kMidiOk);
    return RenderPeak(10 * kTenMs);
  };
  const float full = hit(127);
  const float half = hit(64);
  ASSERT_GT(full, 0.01f);
  EXPECT_NEAR(half / full, 64.0 / 127.0, 0.01);
}

TEST_F(SynthDeviceTest, GmSystemOnResetsProgramAndControllers) {
  ASSERT_EQ(FSynth.ShortMessage(FHandle, ShortWord(0xC3, 33, 0)), kMidiOk);  // bass channel
  ASSERT_EQ(FSynth.ShortMessage(FHandle, ShortWord(0xB3, 7, 20)), kMidiOk);
  ASSERT_EQ(Channel(3).Program, 33);
  ASSERT_EQ(Channel(3).Volume, 20);

  ASSERT_EQ(SendSysEx({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}), kMidiOk);
  EXPECT_EQ(Channel(3).Program, 0);
  EXPECT_EQ(Channel(3).Volume, 100);  // the GM default
}

TEST_F(SynthDeviceTest, FineTuningRegisteredParameterTunesTheChannel) {
  struct Case {
    int data;  // 14-bit data entry, 8192 = centre
    double cents;
  };
  for (const Case c : {Case{12288, 50.0}, Case{0, -100.0}, Case{8192, 0.0}}) {
    for (std::uint32_t word : {ShortWord(0xB5, 101, 0), ShortWord(0xB5, 100, 1),
                               ShortWord(0xB5, 6, c.data >> 7), ShortWord(0xB5, 38, c.data & 0x7F),
                               ShortWord(0xB5, 101, 127), ShortWord(0xB5, 100, 127)}) {
      ASSERT_EQ(FSynth.ShortMessage(FHandle, word), kMidiOk);
    }
    EXPECT_NEAR(Channel(5).FineTuneCents, c.cents, 0.5) << "data " << c.data;
    EXPECT_NEAR(Channel(4).FineTuneCents, 0.0, 1e-9);  // other channels untouched
  }
}

TEST_F(SynthDeviceTest, ResetReleasesHeldNotesEvenWithThePedalDown) {
  ASSERT_EQ(FSynth.ShortMessage(FHandle, ShortWord(0xC0, 19, 0)), kMidiOk);  // church organ
  ASSERT_EQ(FSynth.ShortMessage(FHandle, ShortWord(0xB0, 64, 127)), kMidiOk);
  ASSERT_EQ(FSynth.ShortMessage(FHandle, ShortWord(0x90, 60, 100)), kMidiOk);
  RenderPeak(50 * kTenMs);
  ASSERT_GT(RenderPeak(kTenMs), 0.01f) << "an organ note holds while the key is down";

  ASSERT_EQ(FSynth.Reset(FHandle), kMidiOk);
  RenderPeak(300 * kTenMs);              // release and reverb tail
  EXPECT_LT(RenderPeak(kTenMs), 1e-4f);  // the organ alone is ~0.05
}

TEST_F(SynthDeviceTest, ReopenKeepsTheLoadedSoundFontAndStartsClean) {
  ASSERT_EQ(FSynth.ShortMessage(FHandle, ShortWord(0xC0, 40, 0)), kMidiOk);
  ASSERT_EQ(FSynth.ShortMessage(FHandle, ShortWord(0x90, 60, 100)), kMidiOk);
  ASSERT_EQ(FSynth.Close(FHandle), kMidiOk);
  ASSERT_EQ(FSynth.Open(kMidiMapper, FHandle), kMidiOk);

  EXPECT_EQ(FSynth.SoundFontLoads(), 1);
  EXPECT_EQ(Channel(0).Program, 0);
  EXPECT_LT(RenderPeak(10 * kTenMs), kSilence);
  ASSERT_EQ(FSynth.ShortMessage(FHandle, kSnareOn), kMidiOk);
  EXPECT_GT(RenderPeak(10 * kTenMs), 0.01f);
}

TEST_F(SynthDeviceTest, HandlesAreCheckedAndNeverReused) {
  TMidiHandle second = 0;
  EXPECT_EQ(FSynth.Open(0, second), kMidiAllocated);
  EXPECT_EQ(second, 0);

  const TMidiHandle old = FHandle;
  ASSERT_EQ(FSynth.Close(FHandle), kMidiOk);
  EXPECT_EQ(FSynth.Close(old), kMidiInvalidHandle);
  EXPECT_EQ(FSynth.ShortMessage(old, kSnareOn), kMidiInvalidHandle);
  EXPECT_EQ(FSynth.Reset(old), kMidiInvalidHandle);
  const std::uint8_t gmOn[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  EXPECT_EQ(FSynth.SendLongMessage(old, gmOn, sizeof gmOn), kMidiInvalidHandle);
  EXPECT_EQ(FSynth.UnprepareLongMessage(old), kMidiInvalidHandle);

  ASSERT_EQ(FSynth.Open(0, FHandle), kMidiOk);
  EXPECT_NE(FHandle, old);
  EXPECT_EQ(FSynth.ShortMessage(old, kSnareOn), kMidiInvalidHandle);
}

TEST_F(SynthDeviceTest, MalformedMessagesAreRefused) {
  const std::uint8_t noStart[] = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
  const std::uint8_t noEnd[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01};
  EXPECT_EQ(FSynth.SendLongMessage(FHandle, noStart, sizeof noStart), kMidiInvalidParam);
  EXPECT_EQ(FSynth.SendLongMessage(FHandle, noEnd, sizeof noEnd), kMidiInvalidParam);
  EXPECT_EQ(FSynth.PrepareLongMessage(FHandle, nullptr, 0), kMidiInvalidParam);
  EXPECT_EQ(FSynth.ShortMessage(FHandle, ShortWord(0x3C, 100, 0)), kMidiInvalidParam);
}

TEST(SynthDeviceNames, OneNamedDeviceWhenTheFontIsFound) {
  TSynthDevice synth(TestSynthContext(), NoOutput());
  ASSERT_EQ(synth.DeviceCount(), 1);
  std::string name;
  ASSERT_EQ(synth.DeviceName(0, name), kMidiOk);
  EXPECT_EQ(name, "Velmora GM Synth (" + SoundFontName(synth.SoundFontPath()) + ")");
  EXPECT_LE(name.size(), kMidiDeviceNameMax);
  EXPECT_EQ(synth.DeviceName(1, name), kMidiBadDeviceId);
  TMidiHandle handle = 7;
  EXPECT_EQ(synth.Open(1, handle), kMidiBadDeviceId);
  EXPECT_EQ(handle, 0);
}

TEST(SynthDeviceNames, NoDeviceWithoutASoundFont) {
  TSynthDeviceConfig config = NoOutput();
  config.SoundFont = "/nonexistent/velmora.sf2";
  TSynthDevice synth(TestSynthContext(), config);
  EXPECT_EQ(synth.DeviceCount(), 0);
  std::string name;
  EXPECT_EQ(synth.DeviceName(0, name), kMidiBadDeviceId);
  TMidiHandle handle = 0;
  EXPECT_EQ(synth.Open(0, handle), kMidiBadDeviceId);
  EXPECT_EQ(synth.SoundFontLoads(), 0);
}

TEST(SynthDeviceNames, WithoutAnAudioOutputOpenFailsAndCanBeRetried) {
  TSynthDeviceConfig config = NoOutput();
  config.AudioDrivers = {"no-such-driver"};
  TSynthDevice synth(TestSynthContext(), config);
  ASSERT_EQ(synth.DeviceCount(), 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    TMidiHandle handle = 7;
    EXPECT_EQ(synth.Open(0, handle), kMidiNoDriver) << "attempt " << attempt;
    EXPECT_EQ(handle, 0);
  }
  EXPECT_EQ(synth.AudioDriver(), "");
  EXPECT_EQ(synth.SoundFontLoads(), 1);
}

}  // namespace

namespace {

// Claves: a short, sharp hit, so consecutive onsets never blur.
constexpr std::uint32_t kClaveOn = ShortWord(0x99, 75, 120);

std::vector<std::int64_t> Intervals(const std::vector<std::int64_t>& onsets) {
  std::vector<std::int64_t> intervals;
  for (std::size_t i = 1; i < onsets.size(); ++i) intervals.push_back(onsets[i] - onsets[i - 1]);
  return intervals;
}

// One synthesizer block: the grain at which a message can start sounding.
constexpr std::int64_t kBlock = 64;

std::vector<std::int64_t> RenderOnsets(TManualAudioOutput& output, int frames) {
  std::vector<float> left(frames), right(frames), stereo;
  EXPECT_TRUE(output.Render(left.data(), right.data(), frames));
  for (int i = 0; i < frames; ++i) stereo.insert(stereo.end(), {left[i], right[i]});
  return FindOnsets(StereoToLevel(stereo), 0.02f);
}

// Frames from a clave's note-on to its onset: the sound's own lead-in, which
// is the font's (one clave hits at once, another after a quiet lead-in of 2
// ms). Measured on a fresh synthesizer of its own, as a test's first clave
// is, with the note overdue so that it plays on frame 0.
std::int64_t ClaveLead(const std::string& font) {
  TManualAudioOutput output;
  TSynthDeviceConfig config = RenderedByHand(output);
  config.SoundFont = font;
  TSynthDevice synth(TestSynthContext(), config);
  TMidiHandle handle = 0;
  EXPECT_EQ(synth.Open(0, handle), kMidiOk);
  EXPECT_EQ(
      synth.ShortMessage(handle, kClaveOn, output.FirstFrameHeard() - std::chrono::seconds(1)),
      kMidiOk);
  const auto onsets = RenderOnsets(output, 4800);
  EXPECT_EQ(onsets.size(), 1u);
  return onsets.empty() ? 0 : onsets[0];
}

// Four claves sent at once, ahead of time, on a 125 ms grid (6000 frames),
// the first due 200 ms after the frame 0 of `output`, which plays `synth`.
void ExpectClavesOnTheirDueFrames(TSynthDevice& synth, TManualAudioOutput& output,
                                  TMidiHandle handle, std::int64_t lead) {
  const TMidiTime first = output.FirstFrameHeard() + std::chrono::milliseconds(200);
  for (int k = 0; k < 4; ++k)
    ASSERT_EQ(synth.ShortMessage(handle, kClaveOn, first + k * std::chrono::milliseconds(125)),
              kMidiOk);
  const auto onsets = RenderOnsets(output, 48000);
  ASSERT_EQ(onsets.size(), 4u);
  // 200 ms after frame 0, plus the latency, at the next block.
  const auto latency = TSynthDeviceConfig{}.Latency.count();
  EXPECT_NEAR(onsets[0], (200 + latency) * 48 + lead, kBlock);
  for (std::int64_t interval : Intervals(onsets)) EXPECT_NEAR(interval, 6000, kBlock);
  EXPECT_EQ(synth.LateMessages(), 0u);
}

// Messages sound at their due time plus the latency, whenever they were
// sent: here all at once, ahead of time.
TEST_F(SynthDeviceTest, NotesSoundAtTheirDueTimesNotWhenSent) {
  ExpectClavesOnTheirDueFrames(FSynth, FOutput, FHandle, ClaveLead(FSynth.SoundFontPath()));
}

// The same with fonts named by path, whatever the system's default font is.
// The package the program depends on must be there; another is tried when
// installed.
TEST(SynthDeviceFonts, NotesSoundAtTheirDueTimesWithEachFont) {
  struct Case {
    const char* font;
    bool required;
  };
  for (const Case c : {Case{"/usr/share/sounds/sf2/TimGM6mb.sf2", true},
                       Case{"/usr/share/sounds/sf2/FluidR3_GM.sf2", false}}) {
    SCOPED_TRACE(c.font);
    TManualAudioOutput output;
    TSynthDeviceConfig config = RenderedByHand(output);
    config.SoundFont = c.font;
    TSynthDevice synth(TestSynthContext(), config);
    if (synth.SoundFontPath().empty()) {
      EXPECT_FALSE(c.required) << "not installed";
      continue;
    }
    const std::int64_t lead = ClaveLead(c.font);
    TMidiHandle handle = 0;
    ASSERT_EQ(synth.Open(0, handle), kMidiOk);
    ExpectClavesOnTheirDueFrames(synth, output, handle, lead);
  }
}

// An output that ran dry and grew its buffer renders further ahead: the
// notes from then on are heard that much later, so one interval of the beat
// grows by the step and the rest keep the grid. The latency it got to holds
// for the next output, which is asked for the larger buffer at once.
TEST_F(SynthDeviceTest, AnOutputThatGrowsItsBufferMovesOneIntervalByTheStep) {
  const auto latency = TSynthDeviceConfig{}.Latency;
  EXPECT_EQ(FOutput.LastFormat().Buffer, latency - kLatencyOverBuffer);
  const TMidiTime first = FOutput.FirstFrameHeard() + std::chrono::milliseconds(200);
  for (int k = 0; k < 4; ++k)
    ASSERT_EQ(FSynth.ShortMessage(FHandle, kClaveOn, first + k * std::chrono::milliseconds(125)),
              kMidiOk);
  // The first two claves are heard by frame 20000 (225 and 350 ms), the
  // others after the step.
  constexpr int kBefore = 20000, kAfter = 28000;
  std::vector<float> left(kBefore + kAfter), right(kBefore + kAfter), stereo;
  ASSERT_TRUE(FOutput.Render(left.data(), right.data(), kBefore));
  ASSERT_TRUE(FOutput.Grow(std::chrono::milliseconds(8)));
  ASSERT_TRUE(FOutput.Render(left.data() + kBefore, right.data() + kBefore, kAfter));
  for (int i = 0; i < kBefore + kAfter; ++i) stereo.insert(stereo.end(), {left[i], right[i]});
  const auto intervals = Intervals(FindOnsets(StereoToLevel(stereo), 0.02f));
  ASSERT_EQ(intervals.size(), 3u);
  EXPECT_NEAR(intervals[0], 6000, kBlock);
  EXPECT_NEAR(intervals[1], 6000 + 8 * 48, kBlock);
  EXPECT_NEAR(intervals[2], 6000, kBlock);
  EXPECT_EQ(FSynth.LateMessages(), 0u);
  EXPECT_EQ(FSynth.Latency(), latency + std::chrono::milliseconds(8));
  EXPECT_EQ(FSynth.LatencyGrowths(), 1);

  // A font change restarts the running output.
  std::string reason;
  ASSERT_TRUE(FSynth.SetSoundFont(FSynth.SoundFontPath(), reason)) << reason;
  EXPECT_EQ(FOutput.LastFormat().Buffer,
            latency + std::chrono::milliseconds(8) - kLatencyOverBuffer);
  EXPECT_EQ(FOutput.LastFormat().MaxBuffer, TSynthDeviceConfig{}.MaxLatency - kLatencyOverBuffer);
  EXPECT_EQ(FSynth.Latency(), latency + std::chrono::milliseconds(8));
}

// A message whose frame has already been rendered plays at once, after the
// ones before it, and counts as late.
TEST_F(SynthDeviceTest, LateNotesPlayAtOnceInOrder) {
  RenderPeak(10 * kTenMs);  // 100 ms rendered: the past of a note due now
  ASSERT_EQ(FSynth.ShortMessage(FHandle, ShortWord(0xB9, 7, 0), TMidiClock::now()), kMidiOk);
  ASSERT_EQ(FSynth.ShortMessage(FHandle, kClaveOn, TMidiClock::now()), kMidiOk);
  EXPECT_LT(RenderPeak(10 * kTenMs), 1e-4f) << "the volume 0 before it still applies";
  EXPECT_EQ(FSynth.LateMessages(), 1u);
}

// An output that starts sounding only after several steps were due (a
// server slow to take up a new stream) joins the beat at the newest of them
// instead of sounding them all at once; a step's notes stay together, and
// what is not a note-on still applies.
TEST_F(SynthDeviceTest, AnOutputThatStartsLateJoinsTheBeatAtTheNewestDueStep) {
  const std::int64_t lead = ClaveLead(FSynth.SoundFontPath());
  const TMidiTime base = FOutput.FirstFrameHeard();
  RenderPeak(100 * kTenMs);  // one second heard: every step below is overdue
  for (int k = 0; k < 4; ++k) {
    const TMidiTime due = base + k * std::chrono::milliseconds(125);
    ASSERT_EQ(FSynth.ShortMessage(FHandle, ShortWord(0x89, 75, 0), due), kMidiOk);
    ASSERT_EQ(FSynth.ShortMessage(FHandle, kClaveOn, due), kMidiOk);
    if (k == 3) {
      ASSERT_EQ(FSynth.ShortMessage(FHandle, kSnareOn, due), kMidiOk);
    }
  }
  ASSERT_EQ(FSynth.ShortMessage(FHandle, ShortWord(0xB0, 7, 33), base), kMidiOk);
  ASSERT_EQ(FSynth.ShortMessage(FHandle, kClaveOn, base + std::chrono::milliseconds(1500)),
            kMidiOk);

  const auto onsets = RenderOnsets(FOutput, 48000);
  ASSERT_EQ(onsets.size(), 2u) << "the overdue steps sound once, then the step ahead";
  EXPECT_LE(onsets[0], lead) << "on the first frame rendered (the snare may lead the clave)";
  const auto latency = TSynthDeviceConfig{}.Latency.count();
  EXPECT_NEAR(onsets[1], (1500 + latency - 1000) * 48 + lead, kBlock);
  EXPECT_EQ(FSynth.SkippedNotes(), 3u);
  EXPECT_EQ(FSynth.LateMessages(), 2u) << "the newest step's clave and snare";
  EXPECT_EQ(Channel(0).Volume, 33);
}

TSynthDeviceConfig Captured(TCapturedAudio* captured) {
  TSynthDeviceConfig config;
  config.AudioDrivers = {"no-such-driver", "capture"};
  config.Outputs.push_back(CaptureAudioOutput(captured));
  return config;
}

// The audio thread path, with the device's stand-in sound card rendering
// in real time. Notes are sent late by up to 8 ms, as a loaded worker would,
// yet sound on their grid: the latency here is generous so a loaded test
// machine cannot make them late.
TEST(SynthDeviceAudioThreads, NotesSentLateStillSoundOnTheirGrid) {
  TCapturedAudio captured;
  {
    TSynthDeviceConfig config = Captured(&captured);
    config.Latency = std::chrono::milliseconds(100);
    TSynthDevice synth(TestSynthContext(), config);
    TMidiHandle handle = 0;
    ASSERT_EQ(synth.Open(0, handle), kMidiOk);
    EXPECT_EQ(synth.AudioDriver(), "capture");
    EXPECT_TRUE(synth.AudioRunning());

    const TMidiTime first = TMidiClock::now() + std::chrono::milliseconds(100);
    for (int k = 0; k < 8; ++k) {
      const TMidiTime due = first + k * std::chrono::milliseconds(125);
      std::this_thread::sleep_until(due + std::chrono::microseconds((k * 2917) % 8000));
      ASSERT_EQ(synth.ShortMessage(handle, kClaveOn, due), kMidiOk);
    }
    const auto give_up = TMidiClock::now() + std::chrono::seconds(10);
    while (FindOnsets(StereoToLevel(captured.Frames()), 0.02f).size() < 8 &&
           TMidiClock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(synth.Close(handle), kMidiOk);
  }
  const auto onsets = FindOnsets(StereoToLevel(captured.Frames()), 0.02f);
  ASSERT_EQ(onsets.size(), 8u);
  for (std::int64_t interval : Intervals(onsets)) EXPECT_NEAR(interval, 6000, kBlock);
}

// An output whose server goes away hears nothing meanwhile: the notes due
// then are not kept to sound all together when it is back, and the beat goes
// on on its grid in the new stream.
TEST(SynthDeviceAudioThreads, NotesDueWhileTheServerIsAwayAreNotHeardWhenItIsBack) {
  TCapturedAudio captured;
  TSynthDeviceConfig config = Captured(&captured);
  config.Latency = std::chrono::milliseconds(100);
  TSynthDevice synth(TestSynthContext(), config);
  TMidiHandle handle = 0;
  ASSERT_EQ(synth.Open(0, handle), kMidiOk);
  constexpr int kAway = 8, kBack = 16, kSteps = 24;
  const TMidiTime first = TMidiClock::now() + std::chrono::milliseconds(100);
  for (int k = 0; k < kSteps; ++k) {
    const TMidiTime due = first + k * std::chrono::milliseconds(125);
    std::this_thread::sleep_until(due + std::chrono::microseconds((k * 2917) % 8000));
    if (k == kAway) captured.SetServerAway(true);
    if (k == kBack) captured.SetServerAway(false);
    ASSERT_EQ(synth.ShortMessage(handle, kClaveOn, due), kMidiOk);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_EQ(synth.Close(handle), kMidiOk);
  EXPECT_TRUE(synth.AudioRunning()) << "an output waiting for its server is kept";

  // Of the notes due while away, at most the newest, overdue as the new
  // stream began, is played.
  EXPECT_GE(synth.SkippedNotes(), static_cast<std::uint64_t>(kBack - kAway - 1));
  const auto onsets = FindOnsets(StereoToLevel(captured.Frames()), 0.02f);
  ASSERT_GE(onsets.size(), static_cast<std::size_t>(kSteps - kBack));
  const std::vector<std::int64_t> back(onsets.end() - (kSteps - kBack), onsets.end());
  for (std::int64_t interval : Intervals(back)) EXPECT_NEAR(interval, 6000, kBlock);
}

// Nothing to play: the output pauses, and a note brings it back; a closed
// device's output stops after its grace.
TEST(SynthDeviceAudioThreads, OutputPausesWhenIdleAndComesBackForANote) {
  TCapturedAudio captured;
  TSynthDeviceConfig config = Captured(&captured);
  config.IdleStop = std::chrono::milliseconds(300);
  config.CloseGrace = std::chrono::milliseconds(1000);
  TSynthDevice synth(TestSynthContext(), config);
  auto wait_for = [&](bool running) {
    const auto give_up = TMidiClock::now() + std::chrono::seconds(10);
    while (synth.AudioRunning() != running && TMidiClock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return synth.AudioRunning() == running;
  };

  TMidiHandle handle = 0;
  ASSERT_EQ(synth.Open(0, handle), kMidiOk);
  EXPECT_EQ(synth.AudioStarts(), 1);
  ASSERT_TRUE(wait_for(false)) << "an open device with nothing to play stays running";

  // Controllers only set the synthesizer; they start nothing.
  ASSERT_EQ(synth.ShortMessage(handle, ShortWord(0xB9, 7, 100)), kMidiOk);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(synth.AudioRunning());
  EXPECT_EQ(synth.AudioStarts(), 1);

  ASSERT_EQ(synth.ShortMessage(handle, kClaveOn), kMidiOk);
  ASSERT_TRUE(wait_for(true));
  EXPECT_EQ(synth.AudioStarts(), 2);
  ASSERT_TRUE(wait_for(false)) << "the note's sound ends, then the output pauses again";

  ASSERT_EQ(synth.ShortMessage(handle, ShortWord(0xC0, 5, 0)), kMidiOk);  // about to play
  ASSERT_TRUE(wait_for(true));
  ASSERT_EQ(synth.Close(handle), kMidiOk);
  // Close never waits for the output to stop: that comes after the grace.
  EXPECT_TRUE(synth.AudioRunning()) << "the output stopped before close returned";
  ASSERT_TRUE(wait_for(false));
  EXPECT_EQ(synth.AudioStarts(), 3);
  EXPECT_GT(FindOnsets(StereoToLevel(captured.Frames()), 0.02f).size(), 0u);
}

// A device change back to the synthesizer starts no second output: the one
// running goes on, or the next starts when there is something to play.
TEST(SynthDeviceAudioThreads, AReopenStartsNoSecondOutput) {
  TSynthDevice synth(TestSynthContext(), Captured(nullptr));
  TMidiHandle handle = 0;
  ASSERT_EQ(synth.Open(0, handle), kMidiOk);
  ASSERT_EQ(synth.Close(handle), kMidiOk);
  ASSERT_EQ(synth.Open(kMidiMapper, handle), kMidiOk);
  EXPECT_EQ(synth.AudioStarts(), 1);
}

}  // namespace
