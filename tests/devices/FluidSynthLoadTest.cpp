#include <gtest/gtest.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/FluidSynthLibrary.h"
#include "devices/SystemDevices.h"
#include "synth/SynthDevice.h"
#include "tests/support/ManualAudioOutput.h"

namespace {

bool FluidSynthInProcess() {
  bool found = false;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        const char* slash = std::strrchr(info->dlpi_name, '/');
        const char* name = slash != nullptr ? slash + 1 : info->dlpi_name;
        if (std::strncmp(name, "libfluidsynth.so", 16) != 0) return 0;
        *static_cast<bool*>(data) = true;
        return 1;
      },
      &found);
  return found;
}

// In a process of its own: the program's start (the shared context, the
// machine's devices with their audio outputs) leaves FluidSynth unloaded,
// and the synthesizer's first open loads it.
void StartThenOpen() {
  std::fprintf(stderr, "at exec: %s\n", FluidSynthInProcess() ? "loaded" : "not loaded");
  TSynthContext context;
  TSystemDevices system(context, "", TSynthDeviceConfig{}.Latency);
  std::fprintf(stderr, "devices made: %s\n", FluidSynthInProcess() ? "loaded" : "not loaded");
  TManualAudioOutput output;
  TSynthDevice synth(context, RenderedByHand(output));
  TMidiHandle handle = 0;
  const TMidiResult opened = synth.Open(0, handle);
  std::fprintf(stderr, "opened (%d): %s\n", opened,
               FluidSynthInProcess() ? "loaded" : "not loaded");
  // SDL's driver is reached through the libraries FluidSynth brought.
  std::fprintf(stderr, "SDL: %s\n",
               SystemFluidSynth().FindSymbol("SDL_InitSubSystem") != nullptr ? "found" : "missing");
  std::fflush(stderr);
  std::_Exit(0);
}

TEST(FluidSynthLoading, NotBeforeTheSynthesizersFirstOpen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StartThenOpen(), ::testing::ExitedWithCode(0),
              "at exec: not loaded\ndevices made: not loaded\nopened \\(0\\): loaded\nSDL: found\n");
}

}  // namespace
