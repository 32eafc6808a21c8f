#include "app/SoundFontSetting.h"

#include "app/EditorSettings.h"
#include "synth/SoundFont.h"

namespace {

const QString kSoundFontKey = QStringLiteral("synthesizer/soundFont");

}  // namespace

QString SavedSoundFont() { return EditorSettings().value(kSoundFontKey).toString(); }

void SaveSoundFont(const QString& path) {
  QSettings settings = EditorSettings();
  settings.setValue(kSoundFontKey, path);
  settings.sync();
}

std::string StartSoundFont(QString& unusable) {
  unusable.clear();
  const QString saved = SavedSoundFont();
  if (saved.isEmpty()) return {};
  const std::string problem = SoundFontProblem(saved.toStdString());
  if (problem.empty()) return saved.toStdString();
  unusable = saved + QStringLiteral(" (") + QString::fromStdString(problem) + QStringLiteral(")");
  return {};
}
