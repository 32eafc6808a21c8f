#pragma once
// The built-in styles: 18 presets and the blank style.

#include <array>

#include "styles/StyleTypes.h"

inline constexpr int kPresetStyleCount = 18;

// The 18 preset styles, names in code page 936. Only their name, tempo,
// beats per bar, main two-bar flag and main percussion part carry content;
// the fill-ins and the chord, arpeggio and bass parts are empty (Beats 0,
// levels 0), since nothing plays or shows them.
const std::array<TAccompStyleType, kPresetStyleCount>& PresetStyles();

// The empty style "None": BeatsPerBar 0, so it plays nothing. Its main
// percussion part is the editor's empty drum style.
const TAccompStyleType& BlankStyle();
