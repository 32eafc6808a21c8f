#pragma once
// Pick-lists and number fields change only by a deliberate pick, their arrow
// buttons or the arrow keys. A wheel notch that happens to pass over one on
// its way down the window must neither change it nor scroll anything else.

class QWidget;

// From now on every wheel event over control (or a child of it) is dropped.
void IgnoreWheel(QWidget& control);
