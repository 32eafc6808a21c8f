#pragma once
// The program's plain message box: the text, an OK button and the application
// title as caption. Every message the windows show goes through here, so tests
// can record them instead of blocking on a modal box.

#include <QString>
#include <functional>

class QWidget;

// "Velmora鼓点编辑器": the application title and the main window's caption.
inline constexpr char kApplicationTitle[] = "Velmora鼓点编辑器";

using TPlainMessageHook = std::function<void(const QString& caption, const QString& text)>;

// Shows text modally over parent; returns when the user has pressed OK.
void ShowPlainMessage(QWidget* parent, const QString& text);

// Replaces the box (an empty hook puts the real box back); returns the old one.
TPlainMessageHook SetPlainMessageHook(TPlainMessageHook hook);
