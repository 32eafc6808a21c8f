/*
 * Reads and writes the metronome flag under one settings key, defaulting to on, and syncs each
 * save to storage at once.
 */
#include "app/MetronomeSetting.h"

#include <QSettings>

namespace {

const QString kMetronomeKey = QStringLiteral("midi/metronome");

}  // namespace

bool SavedMetronome(const QSettings& settings) {
  return settings.value(kMetronomeKey, true).toBool();
}

void SaveMetronome(QSettings& settings, bool on) {
  settings.setValue(kMetronomeKey, on);
  settings.sync();
}
