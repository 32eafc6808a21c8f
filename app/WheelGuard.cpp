#include "app/WheelGuard.h"

#include <QEvent>
#include <QWidget>

namespace {

class TWheelGuard : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Consuming the event here also ends its way up to the parents, which
  // would otherwise get it as unused.
  bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Wheel; }
};

}  // namespace

void IgnoreWheel(QWidget& control) { control.installEventFilter(new TWheelGuard(&control)); }
