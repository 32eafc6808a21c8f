// The latency the synthesizer starts with, as the editor remembers it.

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>
#include <thread>
#include <vector>

#include "app/EditorServices.h"
#include "app/LatencySetting.h"
#include "synth/SynthDevice.h"
#include "tests/support/ManualAudioOutput.h"
#include "tests/support/QueuedMainThread.h"
#include "tests/support/TestSynthContext.h"

namespace {

using std::chrono::milliseconds;

// The settings file as a next start of the editor reads it.
QSettings EditorFile() {
  return QSettings(QStringLiteral("velmora"), QStringLiteral("drum-editor"));
}

class LatencySettingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before the first QSettings, which keeps the folder it finds.
    ConfigDir = new QTemporaryDir;
    qputenv("XDG_CONFIG_HOME", ConfigDir->path().toUtf8());
  }
  static void TearDownTestSuite() { delete ConfigDir; }
  void SetUp() override { EditorFile().clear(); }

  static void Store(const QVariant& value) {
    QSettings settings = EditorFile();
    settings.setValue(QStringLiteral("synthesizer/latencyMs"), value);
    settings.sync();
  }

  static inline QTemporaryDir* ConfigDir = nullptr;
  // Where the editor saves, as the program hands it to what saves.
  TEditorServices Services;
};

TEST_F(LatencySettingTest, StartsFromWhatHeldKeptWithinTheDefaultAndTheCeiling) {
  const TSynthDeviceConfig defaults;
  EXPECT_EQ(StartLatency(EditorFile()), defaults.Latency) << "nothing saved";
  // What held through the first minute of a first start on a loaded
  // machine (bench/heard-timing-editor.sh), where 25 ms ran dry.
  EXPECT_EQ(defaults.Latency, milliseconds(33));
  struct Case {
    QVariant stored;
    milliseconds start;
  };
  for (const Case& c :
       {Case{41, milliseconds(41)}, Case{QStringLiteral("57"), milliseconds(57)},
        Case{5, defaults.Latency}, Case{-30, defaults.Latency}, Case{100000, defaults.MaxLatency},
        Case{QStringLiteral("fast"), defaults.Latency},
        Case{QStringLiteral(""), defaults.Latency}}) {
    Store(c.stored);
    EXPECT_EQ(StartLatency(EditorFile()), c.start) << c.stored.toString().toStdString();
  }
}

TEST_F(LatencySettingTest, WhatIsSavedIsWhereTheNextStartBegins) {
  SaveLatency(Services.Settings(), milliseconds(49));
  EXPECT_EQ(StartLatency(EditorFile()), milliseconds(49));
  SaveLatency(Services.Settings(), milliseconds(33));
  EXPECT_EQ(StartLatency(EditorFile()), milliseconds(33));
}

// Each step the synthesizer's latency grows is saved as it comes, on the
// main thread, not only when the editor quits: an editor killed after it
// grew starts the next time where it got to.
TEST_F(LatencySettingTest, EachStepTheSynthesizerGrowsIsSavedOnTheMainThread) {
  const TSynthDeviceConfig defaults;
  TQueuedMainThread mainThread;
  TManualAudioOutput output;
  TSynthDevice synth(TestSynthContext(), RenderedByHand(output));
  ASSERT_FALSE(synth.SoundFontPath().empty()) << "no GM sound font (timgm6mb-soundfont)";
  KeepLatencyAsItGrows(synth, mainThread, Services.Settings());
  TMidiHandle handle = 0;
  ASSERT_EQ(synth.Open(0, handle), kMidiOk);
  std::vector<float> left(128), right(128);
  const auto saved_once_pumped = [&](milliseconds expected) {
    for (int i = 0; i < 50 && StartLatency(EditorFile()) != expected; ++i)
      mainThread.ProcessMessages(milliseconds(100));
    return StartLatency(EditorFile());
  };
  for (int step = 1; step <= 2; ++step) {
    ASSERT_TRUE(output.Grow(milliseconds(8)));
    ASSERT_TRUE(output.Render(left.data(), right.data(), 128));  // its block tells the growth
    const milliseconds grown = defaults.Latency + step * milliseconds(8);
    ASSERT_EQ(synth.Latency(), grown);
    EXPECT_EQ(saved_once_pumped(grown), grown) << "step " << step;
  }
  // Written on the main thread only: unpumped, the next step waits there.
  ASSERT_TRUE(output.Grow(milliseconds(8)));
  ASSERT_TRUE(output.Render(left.data(), right.data(), 128));
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(StartLatency(EditorFile()), defaults.Latency + 2 * milliseconds(8));
  EXPECT_EQ(saved_once_pumped(defaults.Latency + 3 * milliseconds(8)),
            defaults.Latency + 3 * milliseconds(8));
  EXPECT_EQ(synth.Close(handle), kMidiOk);
}

}  // namespace
