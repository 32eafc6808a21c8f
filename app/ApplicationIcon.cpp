#include "app/ApplicationIcon.h"

#include <QFile>

QIcon ApplicationIcon() {
  QIcon icon;
  // Up to the sizes a window's frame, task bar and switcher draw: every size
  // is decoded and handed to the window system as the window is made, and
  // the two largest were nine tenths of the start's icon work. Larger views
  // take the installed theme icon the desktop entry names.
  for (int size : {16, 24, 32, 48, 64}) {
    const QString file = QStringLiteral(":/icons/%1.png").arg(size);
    if (QFile::exists(file)) icon.addFile(file, QSize(size, size));
  }
  return icon;
}
