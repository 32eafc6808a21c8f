#pragma once
// The program's icon, the one its desktop entry names: a snare drum over one
// beat of a step pattern.

#include <QIcon>

// The window icon at every size the program carries (16 to 64 pixels); a
// null icon when its resource is not linked in (the icon resource belongs to
// the program, not to the editor's library).
QIcon ApplicationIcon();
