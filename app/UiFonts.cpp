#include "app/UiFonts.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <mutex>

void InstallFontSubstitutes() {
  // Once per process: every design font asks for them.
  static std::once_flag once;
  std::call_once(once, [] {
    // Song/Ming fonts first where a desktop has them, then the Hei font the
    // project's packages install; Liberation is metric-compatible with the rest.
    const QStringList cjk = {"SimSun", "AR PL UMing CN", "Noto Serif CJK SC", "WenQuanYi Zen Hei",
                             "Noto Sans CJK SC"};
    QFont::insertSubstitutions(QStringLiteral("宋体"), cjk);
    QFont::insertSubstitutions(QStringLiteral("Courier New"),
                               {"Liberation Mono", "DejaVu Sans Mono"});
    QFont::insertSubstitutions(QStringLiteral("Arial"), {"Liberation Sans", "DejaVu Sans"});
  });
}

QFont DesignFont(const char* family, int pixelHeight, bool bold) {
  InstallFontSubstitutes();
  QFont font(QString::fromUtf8(family));
  font.setPixelSize(pixelHeight);
  font.setBold(bold);
  return font;
}

QFont WindowFont() { return DesignFont("宋体", 12); }

namespace {

// Keeps a label at its designed height or at its font's, whichever is more,
// also when the font changes later: the main window sets its font after it
// has built its fixed controls.
class TLabelFit : public QObject {
 public:
  explicit TLabelFit(QLabel& label)
      : QObject(&label), FLabel(label), FDesignedHeight(label.height()) {}

  void Fit() {
    const QMargins margins = FLabel.contentsMargins();
    const int needed = FLabel.fontMetrics().height() + margins.top() + margins.bottom();
    FLabel.resize(FLabel.width(), std::max(FDesignedHeight, needed));
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FontChange) Fit();
    return false;
  }

 private:
  QLabel& FLabel;
  const int FDesignedHeight;
};

}  // namespace

void FitLabelToFont(QLabel& label) {
  auto* fit = new TLabelFit(label);
  label.installEventFilter(fit);
  fit->Fit();
}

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
