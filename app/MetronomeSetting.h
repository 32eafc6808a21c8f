#pragma once
// Whether the metronome clicks while a take is recorded, kept in the user's
// configuration folder (QSettings: velmora/drum-editor); on until turned off.

class QSettings;

bool SavedMetronome(const QSettings& settings);
void SaveMetronome(QSettings& settings, bool on);
