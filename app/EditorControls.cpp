#include "app/EditorControls.h"

#include <QAccessible>
#include <QBitmap>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

#include "app/BuiltInImage.h"
#include "app/EditorServices.h"
#include "app/TrackRowAccessibility.h"
#include "styles/PatternText.h"

namespace {

int StepCount(const QString& text) { return PatternTextStepCount(text.toStdString()); }

// The characters that changed between two texts, as one replaced stretch:
// a toggled step is one character, not a whole new row to read out.
void AnnounceTextChange(const TEditorServices& services, QObject* label, const QString& old,
                        const QString& text) {
  qsizetype start = 0;
  while (start < old.size() && start < text.size() && old[start] == text[start]) ++start;
  qsizetype oldEnd = old.size();
  qsizetype newEnd = text.size();
  while (oldEnd > start && newEnd > start && old[oldEnd - 1] == text[newEnd - 1])
    --oldEnd, --newEnd;
  QAccessibleTextUpdateEvent event(label, static_cast<int>(start), old.mid(start, oldEnd - start),
                                   text.mid(start, newEnd - start));
  services.SendAccessibleEvent(event);
}

}  // namespace

TPatternLabel::TPatternLabel(const TEditorServices& services, QWidget* parent)
    : QWidget(parent), FServices(services) {
  InstallTrackRowAccessibility();
  resize(0, kHeight);
  setFocusPolicy(Qt::StrongFocus);
}

void TPatternLabel::SetText(const QString& text) {
  if (text == FText) return;
  const QString old = FText;
  FText = text;
  resize(static_cast<int>(FText.size()) * kPatternCellWidth, kHeight);
  update();
  AnnounceTextChange(FServices, this, old, FText);
  const int cursor = MoveStepCursor(std::max(FCursor, 0), 0, StepCount(FText));
  if (cursor != FCursor) {
    FCursor = cursor;
    AnnounceCursor();
  } else {
    // The step under the cursor may be the one that changed.
    QAccessibleEvent described(this, QAccessible::DescriptionChanged);
    FServices.SendAccessibleEvent(described);
  }
}

void TPatternLabel::SetStepCursor(int step) {
  const int cursor = MoveStepCursor(step, 0, StepCount(FText));
  if (cursor == FCursor) return;
  FCursor = cursor;
  update();
  AnnounceCursor();
}

bool TPatternLabel::StepCursorShown() const { return hasFocus() && FCursorForKeys && FCursor >= 0; }

void TPatternLabel::ShowCursorForKeys(bool shown) {
  if (shown == FCursorForKeys) return;
  FCursorForKeys = shown;
  update(StepCell(FCursor));
}

QRect TPatternLabel::StepCell(int step) const {
  if (step < 0) return {};
  return {StepCellLeft(step), 0, kPatternCellWidth, kHeight};
}

void TPatternLabel::SetPlayheadStep(int step) {
  if (step >= StepCount(FText)) step = -1;
  if (step == FPlayhead) return;
  update(StepCell(FPlayhead));
  FPlayhead = step;
  update(StepCell(FPlayhead));
}

void TPatternLabel::SetNeighbours(TPatternLabel* above, TPatternLabel* below) {
  FAbove = above;
  FBelow = below;
}

void TPatternLabel::AnnounceCursor() {
  QAccessibleTextCursorEvent caret(this, FCursor < 0 ? 0 : StepToCharPos(FCursor) - 1);
  FServices.SendAccessibleEvent(caret);
  QAccessibleEvent described(this, QAccessible::DescriptionChanged);
  FServices.SendAccessibleEvent(described);
}

QSize TPatternLabel::sizeHint() const {
  return {static_cast<int>(FText.size()) * kPatternCellWidth, kHeight};
}

void TPatternLabel::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setFont(font());
  const QColor textColour =
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
  const qsizetype cursorAt = StepCursorShown() ? StepToCharPos(FCursor) - 1 : -1;
  const qsizetype playheadAt = FPlayhead >= 0 ? StepToCharPos(FPlayhead) - 1 : -1;
  // The highlight, faint enough for the step's character to read over it.
  QColor playheadColour = palette().color(QPalette::Highlight);
  playheadColour.setAlpha(96);
  for (qsizetype i = 0; i < FText.size(); ++i) {
    const QRect cell(static_cast<int>(i) * kPatternCellWidth, 0, kPatternCellWidth, kHeight);
    // The playhead moves sixteen times a second at 240 BPM: only the cells
    // it left and entered are asked for.
    if (!event->rect().intersects(cell)) continue;
    if (i == playheadAt && i != cursorAt)
      painter.fillRect(cell.adjusted(0, 1, 0, -1), playheadColour);
    if (i == cursorAt) {
      // A pixel short of the top and bottom: the beat underline starts on
      // the label's last row and must still show under the cursor.
      painter.fillRect(cell.adjusted(0, 1, 0, -1), palette().color(QPalette::Highlight));
      painter.setPen(palette().color(QPalette::HighlightedText));
    } else {
      painter.setPen(textColour);
    }
    painter.drawText(cell, Qt::AlignHCenter | Qt::AlignVCenter, QString(FText[i]));
  }
}

void TPatternLabel::mousePressEvent(QMouseEvent* event) {
  const int x = static_cast<int>(event->position().x());
  const int step = PatternStepAt(FText.toStdString(), x);
  ShowCursorForKeys(false);
  if (step >= 0) SetStepCursor(step);
  if (event->button() == Qt::LeftButton) FLeftPressed = true;
  if (OnMouseDown) OnMouseDown(this, event->button(), x);
}

void TPatternLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !FLeftPressed) return;
  FLeftPressed = false;
  if (rect().contains(event->position().toPoint()) && OnClick) OnClick(this);
}

void TPatternLabel::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (modifiers == Qt::NoModifier) {
    const int steps = StepCount(FText);
    // A key that moves the cursor shows it too: whoever presses it is at the keyboard.
    switch (event->key()) {
      case Qt::Key_Left:
        ShowCursorForKeys(true);
        SetStepCursor(MoveStepCursor(FCursor, -1, steps));
        return;
      case Qt::Key_Right:
        ShowCursorForKeys(true);
        SetStepCursor(MoveStepCursor(FCursor, 1, steps));
        return;
      case Qt::Key_Home:
        ShowCursorForKeys(true);
        SetStepCursor(0);
        return;
      case Qt::Key_End:
        ShowCursorForKeys(true);
        SetStepCursor(steps - 1);
        return;
      case Qt::Key_Up:
        MoveToRow(-1);
        return;
      case Qt::Key_Down:
        MoveToRow(1);
        return;
      default:
        break;
    }
  }
  const bool toggles = event->key() == Qt::Key_Space || event->key() == Qt::Key_X;
  if (toggles && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)) {
    // A held key repeats; a step would flicker between its two states.
    if (event->isAutoRepeat()) return;
    ShowCursorForKeys(true);
    const bool beat = event->key() == Qt::Key_Space && modifiers == Qt::ShiftModifier;
    PressCursorStep(beat ? Qt::RightButton : Qt::LeftButton);
    return;
  }
  QWidget::keyPressEvent(event);
}

void TPatternLabel::PressCursorStep(Qt::MouseButton button) {
  if (FCursor < 0) return;
  // The press lands on the step's cell, and a left one is followed by its
  // click, exactly as the mouse's are.
  if (OnMouseDown) OnMouseDown(this, button, StepCellLeft(FCursor));
  if (button == Qt::LeftButton && OnClick) OnClick(this);
}

void TPatternLabel::MoveToRow(int direction) {
  TPatternLabel* row = direction < 0 ? FAbove : FBelow;
  while (row != nullptr && !(row->isVisible() && row->isEnabled()))
    row = direction < 0 ? row->FAbove : row->FBelow;
  if (row == nullptr) return;
  row->SetStepCursor(FCursor);
  row->setFocus(Qt::OtherFocusReason);
}

void TPatternLabel::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::OtherFocusReason:  // Up and Down from the neighbouring row
      FCursorForKeys = true;
      break;
    case Qt::MouseFocusReason:
      FCursorForKeys = false;
      break;
    default:  // the window coming back, a menu closing: as it was
      break;
  }
  update();
}

void TPatternLabel::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void LinkPatternRows(std::span<TPatternLabel* const> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i]->SetNeighbours(i > 0 ? rows[i - 1] : nullptr,
                           i + 1 < rows.size() ? rows[i + 1] : nullptr);
}

TPictureLook LoadPictureLook(const QString& resource) {
  TPictureLook look{QPixmap::fromImage(ReadBuiltInImage(resource, "bmp")), {}};
  // From the mask itself: the pixmap drops a mask that hides nothing.
  const QBitmap shape = look.Pixmap.createMaskFromColor(Qt::white);
  look.Pixmap.setMask(shape);
  look.Shape = QRegion(shape);
  return look;
}

TPicture::TPicture(const TPictureLook& look, QWidget* parent) : QLabel(parent), FShape(look.Shape) {
  setPixmap(look.Pixmap);
  resize(look.Pixmap.size());
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TPicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setClipRegion(FShape);
  painter.fillRect(rect(), palette().color(QPalette::WindowText));
}
