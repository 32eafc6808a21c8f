// render: the drum onsets found in the WAV lie on the step grid.

#include <cmath>

#include "CliTestSupport.h"
#include "synth/SynthDevice.h"
#include "synth/SynthRender.h"
#include "tests/support/AudioOnsets.h"

namespace {

using namespace cli_test;

struct TWav {
  int Rate = 0;
  int Channels = 0;
  std::vector<std::int16_t> Samples;
};

TWav ReadWav(const std::string& file) {
  const std::string bytes = ReadText(file);
  TWav wav;
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return wav;
  auto le = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  wav.Channels = static_cast<int>(le(22, 2));
  wav.Rate = static_cast<int>(le(24, 4));
  const std::size_t data = le(40, 4);
  for (std::size_t i = 44; i + 1 < 44 + data && i + 1 < bytes.size(); i += 2)
    wav.Samples.push_back(static_cast<std::int16_t>(le(i, 2)));
  return wav;
}

// Frames where the left channel's magnitude first reaches threshold, each
// after at least `quiet` frames below a tenth of it (the attack of one hit
// must not count twice, nor its reverb as the next).
std::vector<long> Onsets(const TWav& wav, int threshold, long quiet) {
  std::vector<long> onsets;
  bool armed = true;
  long below = 0;
  for (std::size_t i = 0; i < wav.Samples.size(); i += 2) {
    const int v = std::abs(static_cast<int>(wav.Samples[i]));
    if (armed && v >= threshold) {
      onsets.push_back(static_cast<long>(i / 2));
      armed = false;
    }
    below = v < threshold / 10 ? below + 1 : 0;
    if (below >= quiet) armed = true;
  }
  return onsets;
}

class Render : public CliFolder {};

TEST_F(Render, OnsetsLieOnTheStepGrid) {
  if (FindSoundFont(DefaultSoundFontPaths()).empty()) GTEST_SKIP() << "no GM sound font installed";
  // One drum at irregular steps, so the grid is tested beyond the beat.
  auto bank = PresetDrumBank();
  TDrumStyleType& d = bank->DrumStyles[0];
  d = bank->DrumStyles[0];
  d.Beats = 4;
  d.TwoBars = 1;
  const int played[] = {0, 5, 11, 18, 26};
  for (TPercussTrackType& t : d.Tracks) t = TPercussTrackType{};
  d.Tracks[0].Enabled = 1;
  // Cowbell: a sharp attack that starts alike every time, from silence or
  // not (some kit sounds start a little differently on their first strike).
  d.Tracks[0].Note = 56;
  d.Tracks[0].Volume = 9;
  for (int s : played) d.Tracks[0].Play[s] = d.Tracks[0].Stop[s] = 1;
  WriteRecord("DrumStyles.cfg", *bank);

  for (const int tempo : {120, 97, 200}) {
    SCOPED_TRACE(tempo);
    const TRun run = Run({"render", PathOf("DrumStyles.cfg"), "1", PathOf("out.wav"), "--tempo",
                          std::to_string(tempo), "--repeat", "2"});
    ASSERT_EQ(run.Status, 0) << run.Err;
    const TWav wav = ReadWav(PathOf("out.wav"));
    ASSERT_EQ(wav.Rate, kExactRenderRate);
    ASSERT_EQ(wav.Channels, 2);
    const long interval = std::lround(15000.0 / tempo);
    const long framesPerStep = interval * wav.Rate / 1000;
    // The pattern twice, then the stop and two seconds of tail.
    EXPECT_EQ(static_cast<long>(wav.Samples.size() / 2),
              (2 * 32 * interval + 2000) * wav.Rate / 1000);

    int peak = 0;
    for (std::size_t i = 0; i < wav.Samples.size(); i += 2)
      peak = std::max(peak, std::abs(int{wav.Samples[i]}));
    const std::vector<long> onsets = Onsets(wav, peak / 8, framesPerStep / 4);
    ASSERT_EQ(onsets.size(), 2 * std::size(played));
    // The same sound starts the same number of frames after its step: each
    // hit is laid on the first by its waveform, as the level of a hit's first
    // block is not the same for every strike.
    std::vector<float> left(wav.Samples.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = wav.Samples[2 * i];
    const long lag = onsets[0];
    EXPECT_LT(lag, wav.Rate / 100);  // under 10 ms: the attack, not a delay
    for (std::size_t i = 0; i < onsets.size(); ++i) {
      const long step =
          played[i % std::size(played)] + 32 * static_cast<long>(i / std::size(played));
      EXPECT_NEAR(AlignOnset(left, lag, onsets[i]), step * framesPerStep + lag, 1) << "onset " << i;
    }
  }
}

// --soundfont plays the font given; one that does not load is refused with
// its reason, and no file is written.
TEST_F(Render, SoundFontOptionPlaysTheFileGivenOrSaysWhyNot) {
  const std::string timGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  if (!std::filesystem::exists(timGm)) GTEST_SKIP() << "TimGM6mb is not installed";
  WriteRecord("DrumStyles.cfg", *PresetDrumBank());
  {
    std::ofstream(PathOf("text.sf2")) << "not a sound font";
    std::ofstream broken(PathOf("broken.sf2"), std::ios::binary);
    broken << std::string("RIFF\x40\0\0\0sfbkLIST", 16) << std::string(48, '\x7f');
  }
  struct Case {
    std::string Font;
    const char* Says;
  };
  const Case refused[] = {{PathOf("missing.sf2"), "no such file"},
                          {PathOf("text.sf2"), "RIFF sfbk"},
                          {PathOf("broken.sf2"), "could not load"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.Font);
    const TRun run = Run(
        {"render", PathOf("DrumStyles.cfg"), "1", PathOf("refused.wav"), "--soundfont", c.Font});
    EXPECT_NE(run.Status, 0);
    EXPECT_NE(run.Err.find(c.Font), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    EXPECT_FALSE(std::filesystem::exists(PathOf("refused.wav")));
  }

  const TRun run =
      Run({"render", PathOf("DrumStyles.cfg"), "1", PathOf("out.wav"), "--soundfont", timGm});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const TWav wav = ReadWav(PathOf("out.wav"));
  ASSERT_EQ(wav.Rate, kExactRenderRate);
  int peak = 0;
  for (std::int16_t s : wav.Samples) peak = std::max(peak, std::abs(int{s}));
  EXPECT_GT(peak, 1000);
}

}  // namespace
