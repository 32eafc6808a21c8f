// Feeds arbitrary bytes to the MIDI import: every file is read or refused
// with a reason, never read past. An imported drum style keeps to what the
// editor can show.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "midifile/MidiFileImport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TMidiImportResult r =
      ImportMidiBytes(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
  if (!r.Ok()) return 0;
  const TDrumStyleType& d = r.DrumStyle;
  if (d.Beats < 2 || d.Beats > 4 || d.Name.Length > 64) std::abort();
  const int steps = d.Beats * (d.TwoBars != 0 ? 8 : 4);
  bool any = false;
  for (const TPercussTrackType& t : d.Tracks) {
    if (t.Volume < 0 || t.Volume > 9) std::abort();
    for (int s = 0; s < kMaxPatternSteps; ++s) {
      if (t.Play[s] != t.Stop[s] || (s >= steps && t.Play[s] != 0)) std::abort();
      any = any || t.Play[s] != 0;
    }
    if (t.Enabled != 0 && (t.Note < 13 || t.Note > 84)) std::abort();
  }
  if (!any) std::abort();
  return 0;
}
