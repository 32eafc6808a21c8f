#include "app/EnterClicksButton.h"

#include <QKeyEvent>
#include <QPushButton>

namespace {

class TEnterClicksButton : public QObject {
 public:
  explicit TEnterClicksButton(QPushButton& button) : QObject(&button), FButton(button) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    // Held down, the key clicks once, as Space does; a repeat would toggle
    // test playback on and off.
    if (!key->isAutoRepeat() && FButton.isEnabled()) FButton.click();
    return true;
  }

 private:
  QPushButton& FButton;
};

}  // namespace

void ClickOnEnter(QPushButton& button) {
  button.installEventFilter(new TEnterClicksButton(button));
}
