/*
 * Runs one parameterized test for each library that cannot serve as FluidSynth: a missing soname
 * and the maths library. It checks that the device's open, its font change and the library's own
 * Load each fail, with a reason that contains Said.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "audio/FluidSynthLibrary.h"
#include "synth/SynthDevice.h"
#include "tests/support/ManualAudioOutput.h"

namespace {

struct TUnusableLibrary {
  const char* Name;
  const char* Soname;
  const char* Said;  // part of the reason given
};

// Lets gtest show a parameter as its soname in failure messages.
void PrintTo(const TUnusableLibrary& library, std::ostream* out) { *out << library.Soname; }

class FluidSynthUnusable : public ::testing::TestWithParam<TUnusableLibrary> {};

// A library that is missing, or is not FluidSynth, fails the synthesizer's
// open and its font change with the loader's reason; nothing aborts.
TEST_P(FluidSynthUnusable, TheOpenFailsAndSaysWhy) {
  TFluidSynthLibrary library(GetParam().Soname);
  TSynthContext context(library);
  TManualAudioOutput output;
  TSynthDevice synth(context, RenderedByHand(output));
  // A real font path is needed so that the font change fails because of the library, not the font.
  ASSERT_FALSE(synth.SoundFontPath().empty()) << "no GM sound font (timgm6mb-soundfont)";

  // Set to a nonzero value first, so the test sees a failed Open set it back to zero.
  TMidiHandle handle = 7;
  EXPECT_EQ(synth.Open(0, handle), kMidiNoMemory);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(synth.Synth(), nullptr);

  std::string reason;
  EXPECT_FALSE(synth.SetSoundFont(synth.SoundFontPath(), reason));
  // An rfind at position 0 checks that the reason starts with this prefix.
  EXPECT_EQ(reason.rfind("FluidSynth could not start: ", 0), 0u) << reason;
  EXPECT_NE(reason.find(GetParam().Said), std::string::npos) << reason;

  std::string error;
  EXPECT_EQ(library.Load(error), nullptr);
  EXPECT_NE(error.find(GetParam().Said), std::string::npos) << error;
}

// Test names come from Name, for example Libraries/FluidSynthUnusable.Missing.
INSTANTIATE_TEST_SUITE_P(
    Libraries, FluidSynthUnusable,
    ::testing::Values(
        TUnusableLibrary{"Missing", "libvelmora-no-such-synth.so.0",
                         "libvelmora-no-such-synth.so.0"},
        TUnusableLibrary{"NotFluidSynth", "libm.so.6",
                         "libm.so.6 has no function new_fluid_settings"}),
    [](const ::testing::TestParamInfo<TUnusableLibrary>& info) { return info.param.Name; });

}  // namespace
