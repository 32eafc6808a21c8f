#pragma once
// A test playback as a Standard MIDI File: format 0, one track on the
// playback's own channels, the tempo that makes one step exactly
// kMidiTicksPerStep ticks, and the time signature.

#include <filesystem>
#include <string>

#include "engine/TestPlayback.h"

inline constexpr int kMidiFileDivision = 480;  // ticks per quarter note
inline constexpr int kMidiTicksPerStep = kMidiFileDivision / 4;

// Writes the file through the safe save path; "" on success, else why not.
std::string WritePlaybackMidiFile(const TTestPlaybackType& playback, int beatsPerBar,
                                  const std::string& trackName, const std::filesystem::path& file);
