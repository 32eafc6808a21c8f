/*
 * Reads and saves the synthesizer latency under synthesizer/latencyMs, and saves each growth the
 * synthesizer reports.
 */
#include "app/LatencySetting.h"

#include <QSettings>
#include <algorithm>

#include "synth/SynthDevice.h"
#include "timer/MainThread.h"

namespace {

const QString kLatencyKey = QStringLiteral("synthesizer/latencyMs");

}  // namespace

std::chrono::milliseconds StartLatency(const QSettings& settings) {
  const TSynthDeviceConfig defaults;
  bool number = false;
  const qlonglong saved = settings.value(kLatencyKey).toLongLong(&number);
  // A missing value or one that is not a number gives the default latency.
  if (!number) return defaults.Latency;
  return std::chrono::milliseconds(
      std::clamp<qlonglong>(saved, defaults.Latency.count(), defaults.MaxLatency.count()));
}

void SaveLatency(QSettings& settings, std::chrono::milliseconds latency) {
  settings.setValue(kLatencyKey, static_cast<qlonglong>(latency.count()));
  settings.sync();
}

void KeepLatencyAsItGrows(TSynthDevice& synth, TMainThread& mainThread, QSettings& settings) {
  synth.OnLatencyGrown = [&mainThread, &settings](std::chrono::milliseconds latency) {
    // The save is posted to the main thread; settings and mainThread are captured by reference and
    // must outlive the callback.
    mainThread.Post([latency, &settings] { SaveLatency(settings, latency); });
  };
}
