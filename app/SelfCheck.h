#pragma once
// --self-check: proves an installed program finds what it needs without
// opening a window or an audio device: the fonts its windows are drawn with,
// the GM sound font, its data folders and its icon. Needs the application
// object (for the fonts) on any platform, offscreen included.

#include <QTextStream>

#include "styles/DataFolders.h"

class QSettings;

// Writes one line per finding to out, folders being the data folders the
// program would use and settings what it remembers; true when nothing is
// missing.
bool RunSelfCheck(QTextStream& out, const TDataFolders& folders, const QSettings& settings);
