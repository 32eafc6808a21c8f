#include "app/LatencySetting.h"

#include <algorithm>

#include "app/EditorSettings.h"
#include "synth/SynthDevice.h"
#include "timer/MainThread.h"

namespace {

const QString kLatencyKey = QStringLiteral("synthesizer/latencyMs");

}  // namespace

std::chrono::milliseconds StartLatency() {
  const SynthDeviceConfig defaults;
  bool number = false;
  const qlonglong saved = EditorSettings().value(kLatencyKey).toLongLong(&number);
  if (!number) return defaults.Latency;
  return std::chrono::milliseconds(
      std::clamp<qlonglong>(saved, defaults.Latency.count(), defaults.MaxLatency.count()));
}

void SaveLatency(std::chrono::milliseconds latency) {
  QSettings settings = EditorSettings();
  settings.setValue(kLatencyKey, static_cast<qlonglong>(latency.count()));
  settings.sync();
}

void KeepLatencyAsItGrows(SynthDevice& synth, TMainThread& mainThread) {
  synth.OnLatencyGrown = [&mainThread](std::chrono::milliseconds latency) {
    mainThread.Post([latency] { SaveLatency(latency); });
  };
}
