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
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (!IsUndoKey(key->key(), modifiers) && !IsRedoKey(key->key(), modifiers)) return false;
    // Not accepted, the override lets the shortcut run; a key press that
    // still arrives (no step to undo: the shortcut is off) does nothing.
    event->ignore();
    return true;
  }
};

}  // namespace

void LeaveUndoKeysToWindow(QWidget& field) {
  auto* filter = new TUndoKeysToWindow(&field);
  field.installEventFilter(filter);
  // A number field hands the keys on to its own line edit.
  for (QLineEdit* edit : field.findChildren<QLineEdit*>()) edit->installEventFilter(filter);
}

bool IsUndoKey(int key, Qt::KeyboardModifiers modifiers) {
  return key == Qt::Key_Z && modifiers == Qt::ControlModifier;
}

bool IsRedoKey(int key, Qt::KeyboardModifiers modifiers) {
  return (key == Qt::Key_Z && modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) ||
         (key == Qt::Key_Y && modifiers == Qt::ControlModifier);
}
