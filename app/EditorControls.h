#pragma once
// The two kinds of control the main window needs beyond Qt's own: the pattern
// label, which draws one character per 10-pixel cell so that a pixel position
// maps onto a step whatever the font, and the transparent picture.

#include <QLabel>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <functional>

// A label showing a pattern text on the grid of kPatternCellWidth cells. It
// sizes itself to its text, like the toolkit's auto-sized labels.
class TPatternLabel : public QWidget {
  Q_OBJECT

 public:
  // Height of the label: a 16-pixel "Courier New" line.
  static constexpr int kHeight = 18;

  explicit TPatternLabel(QWidget* parent = nullptr);

  QString text() const { return Text; }
  void setText(const QString& text);

  // Any mouse-button press, also the second press of a double-click (Qt
  // delivers it as a press before its double-click event); x in pixels from
  // the left edge.
  std::function<void(TPatternLabel* Sender, Qt::MouseButton Button, int X)> OnMouseDown;
  // A left press followed by its release over the label.
  std::function<void(TPatternLabel* Sender)> OnClick;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString Text;
  bool LeftPressed = false;
};

// A picture from a two-colour bitmap resource, sized to the bitmap, drawn with
// white transparent. The black of the bitmap is drawn in the palette's text
// colour, so the lines show on dark themes as well as light ones. It takes no
// mouse input: presses reach what lies below.
class TPicture : public QLabel {
  Q_OBJECT

 public:
  TPicture(const QString& resource, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRegion Shape;
};
