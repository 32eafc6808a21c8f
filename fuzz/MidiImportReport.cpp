// Imports each MIDI file named on the command line, as the editor and
// velmora-styles do, and prints one line per file: what it became, or why it
// was refused. Built with the sanitizers beside the fuzz targets, for
// fuzz/long-run.sh's corpus of files written by other programs.
//
//   midi_import_report FILE...

#include <cstdio>
#include <string>

#include "midifile/MidiFileImport.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const TMidiImportResult r = ImportMidiFile(argv[i]);
    if (!r.Ok()) {
      std::printf("refused\t%s\t%s\n", argv[i], r.Reason.c_str());
      continue;
    }
    int tracks = 0;
    for (const TPercussTrackType& t : r.DrumStyle.Tracks) tracks += t.Enabled != 0 ? 1 : 0;
    std::printf("imported\t%s\t%d/4, %s, %d tracks%s%s\n", argv[i], r.DrumStyle.Beats,
                r.DrumStyle.TwoBars != 0 ? "two bars" : "one bar", tracks,
                r.Dropped.empty() ? "" : "; ", r.Dropped.c_str());
  }
  return 0;
}
