// The latency the synthesizer starts with, as the editor remembers it.

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include "app/EditorSettings.h"
#include "app/LatencySetting.h"
#include "synth/SynthDevice.h"

namespace {

using std::chrono::milliseconds;

class LatencySettingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before the first QSettings, which keeps the folder it finds.
    ConfigDir = new QTemporaryDir;
    qputenv("XDG_CONFIG_HOME", ConfigDir->path().toUtf8());
  }
  static void TearDownTestSuite() { delete ConfigDir; }
  void SetUp() override { EditorSettings().clear(); }

  static void Store(const QVariant& value) {
    QSettings settings = EditorSettings();
    settings.setValue(QStringLiteral("synthesizer/latencyMs"), value);
    settings.sync();
  }

  static inline QTemporaryDir* ConfigDir = nullptr;
};

TEST_F(LatencySettingTest, StartsFromWhatHeldKeptWithinTheDefaultAndTheCeiling) {
  const SynthDeviceConfig defaults;
  EXPECT_EQ(StartLatency(), defaults.Latency) << "nothing saved";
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
    EXPECT_EQ(StartLatency(), c.start) << c.stored.toString().toStdString();
  }
}

TEST_F(LatencySettingTest, WhatIsSavedIsWhereTheNextStartBegins) {
  SaveLatency(milliseconds(49));
  EXPECT_EQ(StartLatency(), milliseconds(49));
  SaveLatency(milliseconds(33));
  EXPECT_EQ(StartLatency(), milliseconds(33));
}

}  // namespace
