// The sound font as the user's choice: the fonts offered, the device's name
// for each, and changing the font of a running synthesizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "synth/SoundFont.h"
#include "synth/SynthDevice.h"
#include "tests/support/AudioOpenGate.h"
#include "tests/support/ManualAudioOutput.h"
#include "tests/support/TestSynthContext.h"

namespace {

namespace fs = std::filesystem;

// Tests that need a real font load this one by path.
const std::string kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr std::uint32_t kSnareOn = 0x99 | 38 << 8 | 110 << 16;

fs::path TestFolder(const char* what) {
  const auto dir = fs::temp_directory_path() /
                   (std::string("velmora-") + what + "-" +
                    std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Only the header is read to tell a sound font: enough for the candidates.
void WriteFakeFont(const fs::path& file) {
  std::ofstream(file, std::ios::binary) << std::string("RIFF\x10\0\0\0sfbkLIST", 16);
}

std::string Real(const fs::path& file) { return fs::canonical(file).string(); }

TEST(SoundFontCandidates, DefaultsFirstThenKnownFontsEachRealFileOnce) {
  const fs::path dir = TestFolder("sf-candidates");
  const fs::path sf2 = dir / "sf2";
  const fs::path sf3 = dir / "sf3";
  fs::create_directories(sf2);
  fs::create_directories(sf3);
  WriteFakeFont(sf2 / "TimGM6mb.sf2");
  WriteFakeFont(sf2 / "FluidR3_GM.sf2");
  WriteFakeFont(sf2 / "Unknown.sf2");  // not a name the list knows
  fs::create_symlink(sf2 / "FluidR3_GM.sf2", sf2 / "default-GM.sf2");
  fs::create_symlink(sf2 / "TimGM6mb.sf2", sf3 / "default-GM.sf3");  // a second way to one file
  WriteFakeFont(sf3 / "MuseScore_General.sf3");
  std::ofstream(sf3 / "FluidR3_GM.sf3") << "no font";
  fs::create_symlink(sf3 / "gone.sf3", sf3 / "MuseScore_General.sf2");  // dangling

  const std::vector<std::string> expected{Real(sf2 / "FluidR3_GM.sf2"), Real(sf2 / "TimGM6mb.sf2"),
                                          Real(sf3 / "MuseScore_General.sf3")};
  EXPECT_EQ(SoundFontCandidates({sf2.string(), sf3.string(), (dir / "missing").string()}),
            expected);
  EXPECT_TRUE(SoundFontCandidates({(dir / "missing").string()}).empty());
  fs::remove_all(dir);
}

TEST(SoundFontCandidates, TheSystemsListHoldsTheInstalledFonts) {
  const std::vector<std::string> found = SoundFontCandidates();
  for (const std::string& font : {kTimGm, std::string("/usr/share/sounds/sf2/FluidR3_GM.sf2")}) {
    if (!fs::exists(font)) continue;
    EXPECT_EQ(std::count(found.begin(), found.end(), Real(font)), 1) << font;
  }
}

TEST(SoundFontProblem, NamesWhyAFileIsNoSoundFont) {
  const fs::path dir = TestFolder("sf-problem");
  WriteFakeFont(dir / "good.sf2");
  std::ofstream(dir / "text.sf2") << "this is not a RIFF file at all";
  std::ofstream(dir / "short.sf2") << "RIFF";
  struct Case {
    fs::path File;
    const char* Says;  // "" for none
  };
  const Case cases[] = {{dir / "good.sf2", ""},
                        {dir / "missing.sf2", "no such file"},
                        {dir, "not a file"},
                        {dir / "text.sf2", "RIFF sfbk"},
                        {dir / "short.sf2", "too short"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File.string());
    const std::string problem = SoundFontProblem(c.File.string());
    if (*c.Says == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.Says), std::string::npos) << problem;
    }
  }
  fs::remove_all(dir);
}

TEST(SynthDeviceName, TheFontsNameCutOnAWholeCharacter) {
  struct Case {
    const char* Font;
    const char* Name;
  };
  const Case cases[] = {
      {"", "Velmora GM Synth"},
      {"/usr/share/sounds/sf2/TimGM6mb.sf2", "Velmora GM Synth (TimGM6mb)"},
      {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "Velmora GM Synth (FluidR3_GM)"},
      {"/usr/share/sounds/sf3/MuseScore_General.sf3", "Velmora GM Synth (MuseScore_Gen"},
      {"/home/u/钢琴音色.sf2", "Velmora GM Synth (钢琴音色)"},   // exactly 31 bytes
      {"/home/u/鼓组音色库.sf2", "Velmora GM Synth (鼓组音色"},  // 库 would end at byte 33
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Font);
    const std::string name = SynthDeviceName(c.Font);
    EXPECT_EQ(name, c.Name);
    EXPECT_LE(name.size(), kMidiDeviceNameMax);
  }
}

float Peak(TManualAudioOutput& output, int frames) {
  // From the frame where a message sent now is due, however slowly the test runs.
  EXPECT_TRUE(output.RenderThrough(TMidiClock::now() + TSynthDeviceConfig{}.Latency));
  std::vector<float> left(frames), right(frames);
  EXPECT_TRUE(output.Render(left.data(), right.data(), frames));
  float peak = 0.0f;
  for (int i = 0; i < frames; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  return peak;
}

// A condition another thread makes true, with a generous deadline.
template <typename Condition>
bool WaitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class SynthSoundFontChange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kTimGm)) << "TimGM6mb is needed (timgm6mb-soundfont)";
    FDir = TestFolder("sf-change");
    // The same font under a name of its own, so the change shows in the name.
    FStart = (FDir / "Start.sf2").string();
    fs::create_symlink(kTimGm, FStart);
    TSynthDeviceConfig config = RenderedByHand(FOutput);
    config.SoundFont = FStart;
    FSynth = std::make_unique<TSynthDevice>(TestSynthContext(), config);
    ASSERT_EQ(FSynth->Open(0, FHandle), kMidiOk);
  }
  void TearDown() override {
    FSynth.reset();
    fs::remove_all(FDir);
  }

  std::string Name() {
    std::string name;
    EXPECT_EQ(FSynth->DeviceName(0, name), kMidiOk);
    return name;
  }

  // A snare heard through the device as it is open now.
  float SnarePeak() {
    EXPECT_EQ(FSynth->ShortMessage(FHandle, kSnareOn), kMidiOk);
    return Peak(FOutput, 4800);
  }

  fs::path FDir;
  std::string FStart;
  TManualAudioOutput FOutput;
  std::unique_ptr<TSynthDevice> FSynth;
  TMidiHandle FHandle = 0;
};

TEST_F(SynthSoundFontChange, AFontThatDoesNotLoadIsRefusedWithItsReasonAndTheOldOnePlaysOn) {
  std::ofstream(FDir / "text.sf2") << "not a sound font";
  // The header passes; FluidSynth's loader refuses the rest.
  std::ofstream(FDir / "broken.sf2", std::ios::binary)
      << std::string("RIFF\x40\0\0\0sfbkLIST", 16) << std::string(48, '\x7f');
  struct Case {
    fs::path File;
    const char* Says;
  };
  const Case cases[] = {{FDir / "missing.sf2", "no such file"},
                        {FDir / "text.sf2", "RIFF sfbk"},
                        {FDir / "broken.sf2", "FluidSynth"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File.string());
    std::string reason;
    EXPECT_FALSE(FSynth->SetSoundFont(c.File.string(), reason));
    EXPECT_NE(reason.find(c.Says), std::string::npos) << reason;
    EXPECT_EQ(FSynth->SoundFontPath(), FStart);
    EXPECT_EQ(Name(), "Velmora GM Synth (Start)");
    EXPECT_EQ(FSynth->SoundFontLoads(), 1);
    EXPECT_GT(SnarePeak(), 0.01f);
  }
}

TEST_F(SynthSoundFontChange, AFontThatLoadsPlaysAtOnceUnderItsName) {
  std::string reason;
  ASSERT_TRUE(FSynth->SetSoundFont(kTimGm, reason)) << reason;
  EXPECT_EQ(reason, "");
  EXPECT_EQ(FSynth->SoundFontPath(), kTimGm);
  EXPECT_EQ(Name(), "Velmora GM Synth (TimGM6mb)");
  EXPECT_EQ(FSynth->SoundFontLoads(), 2);

  // The running output came back for the new synthesizer, and goes on
  // when the device is chosen anew, as the editor does.
  ASSERT_TRUE(FSynth->AudioRunning());
  EXPECT_GT(SnarePeak(), 0.01f);
  ASSERT_EQ(FSynth->Close(FHandle), kMidiOk);
  ASSERT_EQ(FSynth->Open(0, FHandle), kMidiOk);
  EXPECT_GT(SnarePeak(), 0.01f);
}

// The font loads on a thread of its own; the device opens and takes messages
// meanwhile. A program chosen at any time before the font is there sounds
// once it is.
TEST(SynthSoundFontEarlyLoadThreads, ProgramsChosenBeforeTheFontArrivesTakeEffect) {
  ASSERT_TRUE(fs::exists(kTimGm));
  TManualAudioOutput output;
  TSynthDeviceConfig config = RenderedByHand(output);
  config.SoundFont = kTimGm;
  config.LoadSoundFontEarly = true;
  TSynthDevice synth(TestSynthContext(), config);
  TMidiHandle handle = 0;
  ASSERT_EQ(synth.Open(0, handle), kMidiOk);
  ASSERT_EQ(synth.ShortMessage(handle, 0xC0 | 56 << 8), kMidiOk);  // trumpet on channel 0
  ASSERT_TRUE(WaitFor([&] { return synth.SoundFontLoads() == 1; }));
  Peak(output, 4800);  // the program change is played

  TSynthChannelState state;
  const TSynthEngine* engine = synth.Synth();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->ChannelState(0, state));
  EXPECT_EQ(state.Program, 56);
  ASSERT_EQ(synth.ShortMessage(handle, 0x90 | 60 << 8 | 110 << 16), kMidiOk);
  EXPECT_GT(Peak(output, 4800), 0.01f);
  ASSERT_EQ(synth.ShortMessage(handle, kSnareOn), kMidiOk);
  EXPECT_GT(Peak(output, 4800), 0.01f);
  EXPECT_EQ(synth.Close(handle), kMidiOk);
}

// A font change opens the new synthesizer's output while the timer's worker
// goes on sending: none of what the worker calls waits for that open, which
// the gate holds back until the worker is done.
TEST(SynthSoundFontChangeThreads, TheWorkersCallsDoNotWaitWhileTheNewOutputOpens) {
  ASSERT_TRUE(fs::exists(kTimGm));
  TManualAudioOutput output;
  TAudioOpenGate gate;
  TSynthDeviceConfig config = RenderedByHand(output);
  config.Outputs = {gate.Guard(output.Named())};
  config.SoundFont = kTimGm;
  TSynthDevice synth(TestSynthContext(), config);
  TMidiHandle handle = 0;
  ASSERT_EQ(synth.Open(0, handle), kMidiOk);
  ASSERT_TRUE(synth.AudioRunning());

  const std::uint8_t gm_on[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  struct Call {
    const char* name;
    std::function<TMidiResult()> send;
  };
  const Call calls[] = {
      {"note-on", [&] { return synth.ShortMessage(handle, kSnareOn); }},
      {"program change", [&] { return synth.ShortMessage(handle, 0xC0 | 56 << 8); }},
      {"controller", [&] { return synth.ShortMessage(handle, 0xB0 | 7 << 8 | 90 << 16); }},
      {"long message",
       [&] {
         TMidiResult r = synth.PrepareLongMessage(handle, gm_on, sizeof gm_on);
         if (r == kMidiOk) r = synth.SendLongMessage(handle, gm_on, sizeof gm_on);
         if (r == kMidiOk) r = synth.UnprepareLongMessage(handle);
         return r;
       }},
      {"reset", [&] { return synth.Reset(handle); }},
  };

  gate.Shut();
  std::atomic<bool> changed{false};
  bool change_ok = false;
  std::string reason;
  std::vector<TMidiResult> results;
  bool held_while_sent = false;
  bool changed_while_sent = true;
  std::promise<void> sent;
  std::future<void> worker_done = sent.get_future();
  {
    std::jthread changer([&] {
      change_ok = synth.SetSoundFont(kTimGm, reason);
      changed = true;
    });
    std::jthread worker;
    struct ReleaseFirst {
      TAudioOpenGate& gate;
      ~ReleaseFirst() { gate.Release(); }
    } release{gate};
    ASSERT_TRUE(gate.WaitForHeldOpen()) << "the font change opened no output";
    worker = std::jthread([&] {
      for (const Call& call : calls) results.push_back(call.send());
      // Seen from the worker as its last call returns.
      held_while_sent = gate.Held() == 1;
      changed_while_sent = changed;
      sent.set_value();
    });
    // A hang guard only: a worker that waits for the open never gets here.
    ASSERT_EQ(worker_done.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the worker waits for the new output's open";
  }
  ASSERT_EQ(results.size(), std::size(calls));
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], kMidiOk) << calls[i].name;
  EXPECT_TRUE(held_while_sent) << "the open was still held when the worker was done";
  EXPECT_FALSE(changed_while_sent);

  ASSERT_TRUE(change_ok) << reason;
  EXPECT_EQ(synth.SoundFontLoads(), 2);
  EXPECT_EQ(synth.AudioStarts(), 2);
  ASSERT_TRUE(synth.AudioRunning());
  // The new synthesizer plays through the new output, from its power-on state.
  TSynthChannelState state;
  ASSERT_NE(synth.Synth(), nullptr);
  ASSERT_TRUE(synth.Synth()->ChannelState(0, state));
  EXPECT_EQ(state.Program, 0);
  ASSERT_EQ(synth.ShortMessage(handle, kSnareOn), kMidiOk);
  EXPECT_GT(Peak(output, 4800), 0.01f);
  EXPECT_EQ(synth.Close(handle), kMidiOk);
}

}  // namespace
