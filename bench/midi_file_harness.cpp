// Times the MIDI file reader on the large and awkward files a user may hand
// it, and the writer on a long export; prints one line per case.
//
//   midi_file_harness [CASE...]   (default: every case)
//
// Cases: tracks65535 (65,535 tracks of one note each), notes200000 (200,000
// note-ons at one tick), name160 and name300 (a track name of that many
// bytes), export10000 (drum style 1 played 10,000 times, written out).

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/DrumStyleMidiFile.h"
#include "midifile/MidiFileImport.h"
#include "styles/DrumStyleFile.h"
#include "styles/Presets.h"
#include "styles/StyleBank.h"
#include "tests/support/MidiFileBytes.h"

namespace {

using TClock = std::chrono::steady_clock;

// Uses the steady clock, which is monotonic, so a wall-clock adjustment during a run cannot change
// the elapsed seconds.
double SecondsSince(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// Builds a format 1 file at 480 ticks per quarter with 65,535 tracks, the most a 16-bit track
// count can hold. Track i plays key 36 + i % 8 at tick (i % 32) * 120 on channel 9. For example,
// track 33 plays key 37 at tick 120. The latest note falls at 3720, before every track's end at
// 3840.
std::string ManyTracks() {
  std::vector<TMidiTrackBytes> tracks(65535);
  for (std::size_t i = 0; i < tracks.size(); ++i)
    tracks[i]
        .NoteOn(static_cast<std::uint32_t>(i % 32 * 120), 9, 36 + static_cast<int>(i % 8), 100)
        .EndOfTrack(3840);
  return MidiFileBytes(1, 480, tracks);
}

// Builds one format 0 track with all 200,000 note-ons at tick 0. Keys cycle through 36 to 43, and
// the track ends at tick 0.
std::string ManyNotes() {
  TMidiTrackBytes track;
  for (int i = 0; i < 200000; ++i) track.NoteOn(0, 9, 36 + i % 8, 100);
  track.EndOfTrack(0);
  return MidiFileBytes(0, 480, {track});
}

// Puts a name of `length` 'n' bytes ahead of two notes at ticks 0 and 240. This gives the reader
// events to keep after the name.
std::string LongName(std::size_t length) {
  TMidiTrackBytes track;
  track.TrackName(0, std::string(length, 'n')).NoteOn(0, 9, 36, 100).NoteOn(240, 9, 38, 100);
  track.EndOfTrack(480);
  return MidiFileBytes(0, 480, {track});
}

// Only ImportMidiBytes is timed; the bytes are built by the caller beforehand. The temporary
// "refused: " string lives until the end of the printf statement, so its c_str() stays valid
// during the call.
void TimeImport(const char* name, const std::string& bytes) {
  const auto start = TClock::now();
  const TMidiImportResult r = ImportMidiBytes(bytes, "bench");
  const double seconds = SecondsSince(start);
  std::printf("%-12s %9zu bytes  import %8.3f s  %s\n", name, bytes.size(), seconds,
              r.Ok() ? "imported" : ("refused: " + r.Reason).c_str());
}

void TimeExport() {
  TPresetBankType presets;
  FillPresetBank(presets);
  static TAccompStyleFileType library;
  BuildStyleLibrary(presets, library, {});
  static TDrumStyleBankType bank;
  LoadDrumStyles(bank, library, {});
  std::string folder =
      (std::filesystem::temp_directory_path() / "velmora-midi-bench-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, which is why the string is not const. If it fails, the
  // case prints nothing.
  if (::mkdtemp(folder.data()) == nullptr) return;
  const std::filesystem::path file = std::filesystem::path(folder) / "long.mid";
  const auto start = TClock::now();
  // Only the write is timed: drum style 0 at tempo 120, 10,000 times. An empty reason means it
  // succeeded.
  const std::string reason = WriteDrumStyleMidiFile(bank.DrumStyles[0], 120, 10000, file);
  const double seconds = SecondsSince(start);
  std::error_code ec;
  // If the size cannot be read, the line prints 0 bytes.
  const auto size = std::filesystem::file_size(file, ec);
  std::printf("%-12s %9ju bytes  export %8.3f s  %s\n", "export10000",
              static_cast<std::uintmax_t>(ec ? 0 : size), seconds,
              reason.empty() ? "written" : reason.c_str());
  // The error_code overload keeps a failed cleanup from throwing.
  std::filesystem::remove_all(folder, ec);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"tracks65535", [] { TimeImport("tracks65535", ManyTracks()); }},
      {"notes200000", [] { TimeImport("notes200000", ManyNotes()); }},
      {"name160", [] { TimeImport("name160", LongName(160)); }},
      {"name300", [] { TimeImport("name300", LongName(300)); }},
      {"export10000", [] { TimeExport(); }},
  };
  for (const auto& [name, run] : cases) {
    // With no arguments every case runs. Otherwise a case runs if any argument matches its name
    // exactly. Cases run in table order, a repeated name runs once, and unknown names are ignored.
    bool chosen = argc == 1;
    for (int i = 1; i < argc; ++i) chosen = chosen || std::strcmp(argv[i], name) == 0;
    if (chosen) {
      run();
      // Flushes so each line shows as soon as its case ends, even when stdout is a pipe.
      std::fflush(stdout);
    }
  }
  return 0;
}
