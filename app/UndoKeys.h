#pragma once
// The window's undo and redo keys (Ctrl+Z; Ctrl+Shift+Z and Ctrl+Y) from a
// field with an undo of its own. A line edit, also the one inside a number
// field, claims these keys for its own history before the window's shortcuts
// see them; here it leaves them to the window, whose history already holds
// what was typed.

#include <Qt>

class QWidget;

void LeaveUndoKeysToWindow(QWidget& field);

// Whether a key with its modifiers is one of the window's undo or redo keys.
bool IsUndoKey(int key, Qt::KeyboardModifiers modifiers);
bool IsRedoKey(int key, Qt::KeyboardModifiers modifiers);
