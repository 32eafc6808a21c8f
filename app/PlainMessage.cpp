/*
 * Shows a plain-text message box captioned with the application title, unless a hook is set; the
 * hook then receives the caption and text instead. SetPlainMessageHook swaps the hook and returns
 * the previous one.
 */
#include "app/PlainMessage.h"

#include <QMessageBox>

#include "app/MessageBoxPlacement.h"

namespace {

TPlainMessageHook& Hook() {
  static TPlainMessageHook hook;
  return hook;
}
}  // namespace

void ShowPlainMessage(QWidget* parent, const QString& text) {
  const QString caption = QString::fromUtf8(kApplicationTitle);
  if (Hook()) {
    Hook()(caption, text);
    return;
  }
  // The texts of the MIDI output component break lines with a bare CR.
  QString shown = text;
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  TPlacedMessageBox box(QMessageBox::NoIcon, caption, shown, QMessageBox::Ok, parent);
  // Plain text, so markup-like characters in a message are shown literally.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

TPlainMessageHook SetPlainMessageHook(TPlainMessageHook hook) {
  TPlainMessageHook old = std::move(Hook());
  Hook() = std::move(hook);
  return old;
}
