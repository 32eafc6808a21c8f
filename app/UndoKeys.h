#pragma once
// The window's undo key (Ctrl+Z) and redo keys (Ctrl+Shift+Z, Ctrl+Y), also
// from a field with an undo of its own. A line edit, also the one inside a
// number field, claims these keys for its own history before the window's
// shortcuts see them; LeaveUndoKeysToWindow makes it leave them to the
// window, whose history already holds what was typed.

#include <QKeySequence>
#include <QList>

class QWidget;

QList<QKeySequence> UndoKeys();
QList<QKeySequence> RedoKeys();

void LeaveUndoKeysToWindow(QWidget& field);
