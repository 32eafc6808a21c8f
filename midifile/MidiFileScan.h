#pragma once
// Reads a Standard MIDI File (format 0 or 1, ticks per quarter note) in one
// pass: every chunk and event checked to lie inside the file, and only what a
// drum import uses kept: the note-ons, the first track name and the time
// signatures. Running status is followed, also across meta and
// system-exclusive events as many writers use it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TMidiNoteOn {
  std::uint64_t Tick = 0;  // from the file's start
  std::uint8_t Channel = 0;
  std::uint8_t Note = 0;
  std::uint8_t Velocity = 0;  // 1…127: a note-on of velocity 0 is a note-off
};

struct TMidiTimeSignature {
  std::uint64_t Tick = 0;
  int Numerator = 0;
  int DenominatorPower = 0;  // 2 for quarters
};

struct TMidiFileScan {
  // Why the bytes are refused (UTF-8, for the user); "" when read.
  std::string Reason;
  int Division = 0;  // ticks per quarter note, 1…32767
  // In time order; at one time, in the order of the tracks, then of their events.
  std::vector<TMidiNoteOn> Notes;
  // The first track-name event of the first track that has one.
  std::optional<std::string> TrackName;
  // The first in time; at one time, the first in the order of the tracks.
  std::optional<TMidiTimeSignature> TimeSignature;
};

// Larger files are refused unread: a drum pattern is a few kilobytes.
inline constexpr std::size_t kMaxMidiFileSize = 16 * 1024 * 1024;

// Why a file of size bytes is not read at all; "" when it may be.
std::string MidiFileSizeReason(std::uintmax_t size);

TMidiFileScan ScanMidiFile(std::string_view bytes);
