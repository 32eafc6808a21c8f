#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>

#include "synth/SynthFontSwap.h"
#include "tests/support/TestSynthContext.h"

// An open holds the synthesizer's lock while it builds the synthesizer; the
// window asks for the font's name meanwhile (the device list, the exports'
// inputs) and must get it without waiting for the open.
TEST(SynthFontSwapThreads, TheFontsNameIsReadWhileTheSynthesizerIsHeld) {
  TSynthFontSwap swap(TestSynthContext(), TSynthDeviceConfig{});
  const std::string path = [&] {
    std::lock_guard held(swap.Mutex());
    std::future<std::string> asked =
        std::async(std::launch::async, [&swap] { return swap.Path(); });
    // Bounded only so that a regression fails instead of hanging the run.
    EXPECT_EQ(asked.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "Path() waited for the synthesizer's lock";
    return asked.valid() && asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready
               ? asked.get()
               : std::string();
  }();
  EXPECT_FALSE(path.empty());
  EXPECT_EQ(path, swap.Path());
}
