#pragma once
// A drum style's test playback as a Standard MIDI File: format 0, one track on
// the playback's own channels, the tempo that makes one step exactly
// kMidiTicksPerStep ticks, and the time signature. The command line's
// export-midi and the editor's export write through here, so both give the
// same bytes for the same drum style and tempo.

#include <filesystem>
#include <string>

#include "engine/TestPlayback.h"
#include "styles/StyleTypes.h"

inline constexpr int kMidiFileDivision = 480;  // ticks per quarter note
inline constexpr int kMidiTicksPerStep = kMidiFileDivision / 4;

// Writes the file through the safe save path; "" on success, else why not
// (UTF-8, for the user).
std::string WritePlaybackMidiFile(const TTestPlaybackType& playback, int beatsPerBar,
                                  const std::string& trackName, const std::filesystem::path& file);

// Plays drumStyle as the editor's test button does (its controls' reading of
// it) for `repeats` passes at tempo and writes that playback, named after the
// drum style, with the time signature the editor shows. A drum style without
// a time signature plays nothing and is refused. "" on success, else why not.
std::string WriteDrumStyleMidiFile(const TDrumStyleType& drumStyle, double tempo, int repeats,
                                   const std::filesystem::path& file);
