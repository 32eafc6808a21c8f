#include "app/EditorControls.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "styles/PatternText.h"

TPatternLabel::TPatternLabel(QWidget* parent) : QWidget(parent) {
  resize(0, kHeight);
}

void TPatternLabel::setText(const QString& text) {
  if (text == Text) return;
  Text = text;
  resize(static_cast<int>(Text.size()) * kPatternCellWidth, kHeight);
  update();
}

QSize TPatternLabel::sizeHint() const {
  return {static_cast<int>(Text.size()) * kPatternCellWidth, kHeight};
}

void TPatternLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                 QPalette::WindowText));
  for (qsizetype i = 0; i < Text.size(); ++i) {
    const QRect cell(static_cast<int>(i) * kPatternCellWidth, 0, kPatternCellWidth, kHeight);
    painter.drawText(cell, Qt::AlignHCenter | Qt::AlignVCenter, QString(Text[i]));
  }
}

void TPatternLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) LeftPressed = true;
  if (OnMouseDown) OnMouseDown(this, event->button(), static_cast<int>(event->position().x()));
}

void TPatternLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !LeftPressed) return;
  LeftPressed = false;
  if (rect().contains(event->position().toPoint()) && OnClick) OnClick(this);
}

TPicture::TPicture(const QString& resource, QWidget* parent) : QLabel(parent) {
  QPixmap pixmap(resource);
  // From the mask itself: the pixmap drops a mask that hides nothing.
  const QBitmap shape = pixmap.createMaskFromColor(Qt::white);
  pixmap.setMask(shape);
  Shape = QRegion(shape);
  setPixmap(pixmap);
  resize(pixmap.size());
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TPicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setClipRegion(Shape);
  painter.fillRect(rect(), palette().color(QPalette::WindowText));
}
