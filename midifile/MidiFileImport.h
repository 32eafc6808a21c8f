#pragma once
// A Standard MIDI File read into a drum style, as the exporter writes one and
// as a sequencer saves a drum pattern: the note-ons of the percussion channel
// (of every channel when that one has none) on a grid of sixteenth notes.
//
// - Steps: each note-on's tick rounded to the nearest sixteenth of the file's
//   division, counted from the file's start; tempo changes do not move them.
// - Time signature: the first time-signature event in time, when it is 2/4,
//   3/4 or 4/4; 4/4 otherwise. Two bars when a note lands in the second bar.
// - Tracks: the eight drum notes struck most often (the earlier first on a
//   tie), in the order of their first strokes, enabled, each with a volume
//   from its mean velocity (127 → 9); the other tracks empty and off.
// - Description: the first track name in the file, else the file's name
//   without its extension; cut to the record's 64 bytes on a whole character.
//
// Dropped, and counted: notes outside the instruments the editor lists
// (13…84), notes after the second bar, notes of drums beyond the eighth.

#include <filesystem>
#include <string>
#include <string_view>

#include "styles/StyleTypes.h"

struct TMidiImportResult {
  // Why the file is refused (UTF-8, for the user); "" when DrumStyle holds it.
  std::string Reason;
  TDrumStyleType DrumStyle{};
  int NotesOutOfRange = 0;
  int NotesBeyondTwoBars = 0;
  int NotesBeyondTracks = 0;
  // The counts above as one short text for the user; "" when none was dropped.
  std::string Dropped;

  bool Ok() const { return Reason.empty(); }
};

// Reads file; the description falls back to its name.
TMidiImportResult ImportMidiFile(const std::filesystem::path& file);

// Reads the bytes of a file; fallbackName (UTF-8) is the description when
// the file names no track.
TMidiImportResult ImportMidiBytes(std::string_view bytes, std::string_view fallbackName);
