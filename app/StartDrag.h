#pragma once
// Starting a drag out of a window. QDrag::exec runs until the drop, under
// the pointer's control; tests take the drag here instead.

#include <Qt>
#include <functional>

class QDrag;

using TStartDragHook = std::function<Qt::DropAction(QDrag& drag)>;

// Runs the drag; returns what the receiver did with it.
Qt::DropAction StartDrag(QDrag& drag, Qt::DropActions actions);

// Replaces QDrag::exec (an empty hook puts it back); returns the old hook.
TStartDragHook SetStartDragHook(TStartDragHook hook);
