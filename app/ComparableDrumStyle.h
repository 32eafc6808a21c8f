#pragma once
// Drum styles as the user meets them. Showing a drum style rewrites what the
// window cannot show (stop flags become the play flags, fields are clamped to
// their controls), so two records may differ in bytes and still be the same
// drum style to the user; the undo history and the unsaved mark compare them
// in this form.

#include "styles/StyleTypes.h"

// d as the window's controls give it back once they have shown it
// (DrumStyleAsEdited), without any steps when it has no time signature: the
// window then shows none and the engine plays none. Applying it twice gives
// the same bytes as applying it once.
TDrumStyleType ComparableDrumStyle(const TDrumStyleType& d);

// Whether two records hold the same bytes.
bool SameBytes(const TDrumStyleType& a, const TDrumStyleType& b);
