#pragma once
// The sound font the user chose for the built-in synthesizer, kept in the
// user's configuration folder (QSettings: velmora/drum-editor).

#include <QString>
#include <string>

class QSettings;

// "" when none was chosen.
QString SavedSoundFont(const QSettings& settings);
void SaveSoundFont(QSettings& settings, const QString& path);

// The font the synthesizer starts with: the chosen one when it is a sound
// font, else "" for the default search. A chosen file that is none is named
// with its reason in `unusable`.
std::string StartSoundFont(const QSettings& settings, QString& unusable);
