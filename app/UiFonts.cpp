#include "app/UiFonts.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void InstallFontSubstitutes() {
  // Song/Ming fonts first where a desktop has them, then the Hei font the
  // project's packages install; Liberation is metric-compatible with the rest.
  const QStringList cjk = {"SimSun", "AR PL UMing CN", "Noto Serif CJK SC", "WenQuanYi Zen Hei",
                           "Noto Sans CJK SC"};
  QFont::insertSubstitutions(QStringLiteral("宋体"), cjk);
  QFont::insertSubstitutions(QStringLiteral("Courier New"), {"Liberation Mono", "DejaVu Sans Mono"});
  QFont::insertSubstitutions(QStringLiteral("Arial"), {"Liberation Sans", "DejaVu Sans"});
}

QFont DesignFont(const char* family, int pixelHeight, bool bold) {
  InstallFontSubstitutes();
  QFont font(QString::fromUtf8(family));
  font.setPixelSize(pixelHeight);
  font.setBold(bold);
  return font;
}

QFont WindowFont() { return DesignFont("宋体", 12); }

void CentreOnScreen(QWidget& w) {
  QScreen* screen = w.screen() != nullptr ? w.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  QRect frame = w.frameGeometry();
  frame.moveCenter(area.center());
  w.move(frame.topLeft());
}

Qt::WindowFlags FixedDialogFlags(Qt::WindowFlags kind) {
  return kind | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
}
