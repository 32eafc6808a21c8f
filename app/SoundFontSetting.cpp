/*
 * Stores and reads the chosen sound-font path under a single QSettings key, and decides at
 * start-up whether that saved choice can be used.
 */
#include "app/SoundFontSetting.h"

#include <QSettings>

#include "synth/SoundFont.h"

namespace {

const QString kSoundFontKey = QStringLiteral("synthesizer/soundFont");

}  // namespace

QString SavedSoundFont(const QSettings& settings) {
  return settings.value(kSoundFontKey).toString();
}

void SaveSoundFont(QSettings& settings, const QString& path) {
  settings.setValue(kSoundFontKey, path);
  settings.sync();
}

// A path for which SoundFontProblem reports something gives "", with unusable set to the path
// followed by the reason in parentheses.
std::string StartSoundFont(const QSettings& settings, QString& unusable) {
  unusable.clear();
  const QString saved = SavedSoundFont(settings);
  if (saved.isEmpty()) return {};
  const std::string problem = SoundFontProblem(saved.toStdString());
  if (problem.empty()) return saved.toStdString();
  unusable = saved + QStringLiteral(" (") + QString::fromStdString(problem) + QStringLiteral(")");
  return {};
}
