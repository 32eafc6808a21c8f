#pragma once
// Walks the chunks and events of a Standard MIDI File before libsmf sees it.
// libsmf aborts on some damaged files (a track cut inside an event, an
// escaped system-exclusive event, running status after one), so it is given
// only a clean copy: every chunk and event checked to lie inside the file,
// each channel message with its own status byte, and only the events a drum
// import reads (channel messages, the track name, tempo and time signature),
// each track closed by its end-of-track event.

#include <cstdint>
#include <string>
#include <string_view>

struct TMidiFileScan {
  // Why the bytes are refused (UTF-8, for the user); "" when Clean holds them.
  std::string Reason;
  // The file as libsmf reads it: format 0 or 1, ticks per quarter note.
  std::string Clean;
};

// Larger files are refused unread: a drum pattern is a few kilobytes.
inline constexpr std::size_t kMaxMidiFileSize = 16 * 1024 * 1024;

// Why a file of size bytes is not read at all; "" when it may be.
std::string MidiFileSizeReason(std::uintmax_t size);

TMidiFileScan ScanMidiFile(std::string_view bytes);
