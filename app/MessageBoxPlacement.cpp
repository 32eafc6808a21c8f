/*
 * Centres message boxes on the owner's window frame when that window is visible; otherwise on the
 * available area of its screen or the primary screen, or at the origin when there is no screen.
 */
#include "app/MessageBoxPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QPoint MessageBoxCentre(const QWidget* owner) {
  const QWidget* window = owner != nullptr ? owner->window() : nullptr;
  if (window != nullptr && window->isVisible()) return window->frameGeometry().center();
  // The main window is centred on its screen when it is first shown.
  QScreen* screen = window != nullptr ? window->screen() : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry().center() : QPoint();
}

void PlaceMessageBox(QWidget& box, const QWidget* owner) {
  QRect frame = box.frameGeometry();
  frame.moveCenter(MessageBoxCentre(owner));
  box.move(frame.topLeft());
}

void TPlacedMessageBox::showEvent(QShowEvent* event) {
  // The base show runs first, so the box's size is settled before its frame is read.
  QMessageBox::showEvent(event);
  PlaceMessageBox(*this, parentWidget());
}
