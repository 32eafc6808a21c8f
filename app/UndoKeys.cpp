#include "app/UndoKeys.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

namespace {

class TUndoKeysToWindow : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
      return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const QKeySequence pressed(
        QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, static_cast<Qt::Key>(key->key())));
    if (!UndoKeys().contains(pressed) && !RedoKeys().contains(pressed)) return false;
    // Not accepted, the override lets the shortcut run; a key press that
    // still arrives (nothing to undo: the shortcut is off) does nothing.
    event->ignore();
    return true;
  }
};

}  // namespace

QList<QKeySequence> UndoKeys() { return {QKeySequence(Qt::CTRL | Qt::Key_Z)}; }

QList<QKeySequence> RedoKeys() {
  return {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)};
}

void LeaveUndoKeysToWindow(QWidget& field) {
  auto* filter = new TUndoKeysToWindow(&field);
  field.installEventFilter(filter);
  // A number field hands the keys on to its own line edit.
  for (QLineEdit* edit : field.findChildren<QLineEdit*>()) edit->installEventFilter(filter);
}
