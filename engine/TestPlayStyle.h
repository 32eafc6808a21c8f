#pragma once
// The style a test playback hands the engine: one drum style as the main
// percussion part of a style whose other parts are silent. The editor and the
// command-line tools build it the same way, so that both play the same notes.

#include "styles/StyleTypes.h"

// d as the editor's controls give it back once they have shown it: a time
// signature the editor does not offer reads back as "None", the volume is
// held to 0..9, a drum the pick-list does not offer reads as the note before
// the first listed one (the empty pick-list), both step flags follow the
// shown text (a step shows "X" only for Play == 1) and the name goes through
// UTF-8.
TDrumStyleType DrumStyleAsEdited(const TDrumStyleType& d);

// Puts drum style r into testStyle as the main percussion part at full part
// level, with the chord, arpeggio and bass parts muted; the rest of
// testStyle is left as it is.
void PutTestDrumStyle(TAccompStyleType& testStyle, const TDrumStyleType& r);

// A test style around r, from an all-zero style.
TAccompStyleType MakeTestStyle(const TDrumStyleType& r);
