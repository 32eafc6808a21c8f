/*
 * Tests how sound fonts are found and shared. FindSoundFont gets candidate lists that mix missing
 * files, non-fonts, a dangling link and a directory, and must return the first real font. A device
 * and an offline render on one TSynthContext must then read the font file once between them. The
 * file is read a second time only after both have released it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "synth/SoundFont.h"
#include "synth/SynthContext.h"
#include "synth/SynthDevice.h"
#include "synth/SynthRender.h"
#include "tests/support/ManualAudioOutput.h"

namespace {

// The name carries gtest's random seed, and anything already at that path is removed before the
// folder is created again.
std::filesystem::path TestFolder(const char* what) {
  const auto dir = std::filesystem::temp_directory_path() /
                   (std::string("velmora-") + what + "-" +
                    std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(SoundFontSearch, SkipsMissingBrokenAndDanglingCandidates) {
  const auto dir = TestFolder("sf");
  const auto text = dir / "not-a-font.sf2";
  std::ofstream(text) << "RIFF? no, just text";
  const auto wave = dir / "wave.sf2";
  // The size is given as 12 because the embedded zero bytes would end a C string early: a RIFF
  // header whose form is WAVE.
  std::ofstream(wave, std::ios::binary) << std::string("RIFF\x04\0\0\0WAVE", 12);
  const auto dangling = dir / "dangling.sf2";
  // The link points at a file that is never created.
  std::filesystem::create_symlink(dir / "gone.sf2", dangling);
  // The test stops here unless the machine has a font on the default paths.
  const std::string real = FindSoundFont(DefaultSoundFontPaths());
  ASSERT_FALSE(real.empty());

  // The real font comes last, so it is returned only if each bad candidate before it is skipped.
  EXPECT_EQ(FindSoundFont({(dir / "missing.sf2").string(), text.string(), wave.string(),
                           dangling.string(), dir.string(), real}),
            real);
  // With no usable candidate, the result is empty.
  EXPECT_EQ(FindSoundFont({text.string(), dangling.string()}), "");
  std::filesystem::remove_all(dir);
}

// A note-on for drum channel 9 (status 0x99), note 38, velocity 110, packed from the low byte up.
constexpr std::uint32_t kSnareOn = 0x99 | 38 << 8 | 110 << 16;

// The live device and the offline render of one context read the font once;
// once neither holds it, it is gone and the next user reads it again.
TEST(SoundFontSharing, TheDeviceAndTheOfflineRenderReadTheFontOnce) {
  const auto dir = TestFolder("sf-shared");
  const std::string real = FindSoundFont(DefaultSoundFontPaths());
  ASSERT_FALSE(real.empty());
  const std::string font = (dir / "gm.sf2").string();
  std::filesystem::create_symlink(real, font);
  TSynthContext context;
  {
    TManualAudioOutput output;
    TSynthDeviceConfig config = RenderedByHand(output);
    config.SoundFont = font;
    TSynthDevice device(context, config);
    TMidiHandle handle = 0;
    ASSERT_EQ(device.Open(0, handle), kMidiOk);
    EXPECT_EQ(context.Fonts.FileLoads(), 1);
    {
      TSynthRender render(context, font);
      ASSERT_EQ(render.Error(), "");
      // The render shares the font the device already loaded, so the count stays at 1.
      EXPECT_EQ(context.Fonts.FileLoads(), 1);
      std::vector<std::int16_t> frames;
      ASSERT_TRUE(render.Render({{0, kSnareOn}}, 100, 0, frames));
      int peak = 0;
      for (std::int16_t sample : frames) peak = std::max(peak, std::abs(int{sample}));
      EXPECT_GT(peak, 300) << "the render plays with the shared font";
    }
    // The render let go of the font; the device still plays it. Due at
    // frame 0, so it plays in the first block, however long the render took.
    ASSERT_EQ(device.ShortMessage(handle, kSnareOn, output.FirstFrameHeard()), kMidiOk);
    std::vector<float> left(9600), right(9600);
    ASSERT_TRUE(output.Render(left.data(), right.data(), 9600));
    float peak = 0.0f;
    for (float sample : left) peak = std::max(peak, std::fabs(sample));
    EXPECT_GT(peak, 0.01f);
    EXPECT_EQ(device.Close(handle), kMidiOk);
  }
  // The device was destroyed at the end of the block, so nothing holds the font and this render
  // reads the file again.
  TSynthRender again(context, font);
  ASSERT_EQ(again.Error(), "");
  EXPECT_EQ(context.Fonts.FileLoads(), 2);
  std::filesystem::remove_all(dir);
}

}  // namespace
