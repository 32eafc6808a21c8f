#pragma once
// Where the program's message boxes appear: centred on the window they
// belong to, or, while that window is not shown yet (a device error during
// start-up), on the middle of the screen, where the window will appear.

#include <QMessageBox>
#include <QPoint>

class QWidget;

// The point a message box of owner is centred on; owner may be nullptr.
QPoint MessageBoxCentre(const QWidget* owner);

// Moves box, already at its final size, so that it is centred on owner.
void PlaceMessageBox(QWidget& box, const QWidget* owner);

// A message box placed by PlaceMessageBox once its size is known, which
// QMessageBox settles only as it shows.
class TPlacedMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override;
};
