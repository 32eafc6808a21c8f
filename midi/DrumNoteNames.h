#pragma once
// Names of the drum notes, indexed by note number: "35:大鼓 Acoustic Bass Drum".
// Notes 35..81 are the General MIDI percussion map, 13..34 and 82..84 drums of
// the XG standard kit; the others are the number and a colon alone ("0" for
// note 0). UTF-8, shown by the editor and never stored.

#include <array>
#include <cstddef>
#include <string_view>

inline constexpr std::size_t kDrumNoteCount = 128;

// The entries the editor offers for a percussion track: its pick-list item j
// is drum note j + kFirstListedDrumNote.
inline constexpr int kFirstListedDrumNote = 13;
inline constexpr int kLastListedDrumNote = 84;

extern const std::array<std::string_view, kDrumNoteCount> DrumNoteNames;
