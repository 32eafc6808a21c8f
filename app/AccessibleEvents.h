#pragma once
// The editor's own accessibility events: a pattern row's caret, text and
// description. They go to the toolkit, which passes them on to a screen
// reader when one listens, and to a watcher, through which tests hear what
// a screen reader would (the toolkit delivers nothing without one).

#include <functional>

class QAccessibleEvent;

using TAccessibleEventWatcher = std::function<void(QAccessibleEvent& event)>;

void SendAccessibleEvent(QAccessibleEvent& event);

// Installs watcher (an empty one removes it); returns the old one.
TAccessibleEventWatcher SetAccessibleEventWatcher(TAccessibleEventWatcher watcher);
