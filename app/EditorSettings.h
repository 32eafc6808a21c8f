#pragma once
// Where the editor keeps what it remembers between runs: the user's
// configuration folder (QSettings: velmora/drum-editor).

#include <QSettings>

QSettings EditorSettings();
