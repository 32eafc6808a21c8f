#pragma once
// A drum style's test playback as a Standard MIDI File. The command line's
// export-midi and the editor's export write through here, so both give the
// same bytes for the same drum style and tempo.

#include <filesystem>
#include <string>

#include "styles/StyleTypes.h"

// Plays drumStyle as the editor's test button does (its controls' reading of
// it) for `repeats` passes at tempo and writes that playback, named after the
// drum style, with the time signature the editor shows. A drum style without
// a time signature plays nothing and is refused. "" on success, else why not.
std::string WriteDrumStyleMidiFile(const TDrumStyleType& drumStyle, double tempo, int repeats,
                                   const std::filesystem::path& file);
