#include "app/ApplicationIcon.h"

#include <QImage>
#include <QPixmap>

#include "app/BuiltInImage.h"

QIcon ApplicationIcon() {
  QIcon icon;
  // Up to the sizes a window's frame, task bar and switcher draw: every size
  // is decoded and handed to the window system as the window is made, and
  // the two largest were nine tenths of the start's icon work. Larger views
  // take the installed theme icon the desktop entry names.
  for (int size : {16, 24, 32, 48, 64}) {
    const QImage image = ReadBuiltInImage(QStringLiteral(":/icons/%1.png").arg(size), "png");
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}
