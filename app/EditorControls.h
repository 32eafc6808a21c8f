#pragma once
// The two kinds of control the main window needs beyond Qt's own: the pattern
// label, which draws one character per 10-pixel cell so that a pixel position
// maps onto a step whatever the font, and the transparent picture.

#include <QLabel>
#include <QPixmap>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <functional>
#include <span>

class TEditorServices;

// A label showing a pattern text on the grid of kPatternCellWidth cells. It
// sizes itself to its text, like the toolkit's auto-sized labels.
//
// It takes the keyboard focus, and then shows a step cursor: Left and Right
// (Home, End) move it over the steps, Space or X toggles its step as a left
// click there does, Shift+Space its beat as a right press does, and Up and
// Down take the cursor's step to the row above or below. The keys go through
// OnMouseDown and OnClick, so the window cannot tell them from the mouse.
// The cursor shows only to someone using the keyboard: from a focus that
// came by Tab, Shift+Tab, Up or Down, or a key of its own; a mouse press
// hides it (and puts it on the pressed step, for the keys that may follow).
//
// While a test plays, the step being heard is tinted (the playhead).
class TPatternLabel : public QWidget {
  Q_OBJECT

 public:
  // Height of the label: a 16-pixel "Courier New" line.
  static constexpr int kHeight = 18;

  // services: where its accessibility events go.
  explicit TPatternLabel(const TEditorServices& services, QWidget* parent = nullptr);

  QString Text() const { return FText; }
  // A shorter text pulls the step cursor back onto its last step.
  void SetText(const QString& text);

  // The step under the cursor, counted from 0 without the gaps; -1 while the
  // text has no step.
  int StepCursor() const { return FCursor; }
  void SetStepCursor(int step);
  // Whether the cursor is drawn now.
  bool StepCursorShown() const;
  // The step marked as heard, -1 for none; a change repaints the two cells.
  int PlayheadStep() const { return FPlayhead; }
  void SetPlayheadStep(int step);
  // The rows that Up and Down lead to (none at the ends).
  void SetNeighbours(TPatternLabel* above, TPatternLabel* below);

  // Any mouse-button press, also the second press of a double-click (Qt
  // delivers it as a press before its double-click event); x in pixels from
  // the left edge.
  std::function<void(TPatternLabel* Sender, Qt::MouseButton button, int x)> OnMouseDown;
  // A left press followed by its release over the label.
  std::function<void(TPatternLabel* Sender)> OnClick;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // A press of button on the cursor's step, as the mouse would make it.
  void PressCursorStep(Qt::MouseButton button);
  // Focus to the nearest row in direction (-1 up, +1 down) that takes it.
  void MoveToRow(int direction);
  void AnnounceCursor();
  void ShowCursorForKeys(bool shown);
  // The cell of step, empty for -1.
  QRect StepCell(int step) const;

  const TEditorServices& FServices;
  QString FText;
  bool FLeftPressed = false;
  int FCursor = -1;
  bool FCursorForKeys = false;
  int FPlayhead = -1;
  TPatternLabel* FAbove = nullptr;
  TPatternLabel* FBelow = nullptr;
};

// Links the rows from top to bottom for Up and Down.
void LinkPatternRows(std::span<TPatternLabel* const> rows);

// A picture from a two-colour bitmap resource, sized to the bitmap, drawn with
// white transparent. The black of the bitmap is drawn in the palette's text
// colour, so the lines show on dark themes as well as light ones. It takes no
// mouse input: presses reach what lies below.
// A bitmap read once and shared by every picture that shows it.
struct TPictureLook {
  QPixmap Pixmap;  // white masked out
  QRegion Shape;   // what the mask leaves
};
TPictureLook LoadPictureLook(const QString& resource);

class TPicture : public QLabel {
  Q_OBJECT

 public:
  TPicture(const TPictureLook& look, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRegion FShape;
};
