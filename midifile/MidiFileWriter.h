#pragma once
// A computed playback as a Standard MIDI File: format 0, one track on the
// playback's own channels, the tempo that makes one step exactly
// kMidiTicksPerStep ticks, and the time signature.

#include <filesystem>
#include <string>

#include "midi/TimedMessage.h"

inline constexpr int kMidiFileDivision = 480;  // ticks per quarter note
inline constexpr int kMidiTicksPerStep = kMidiFileDivision / 4;

// Writes the file through the safe save path; "" on success, else why not
// (UTF-8, for the user).
std::string WritePlaybackMidiFile(const TTimedPlaybackType& playback, int beatsPerBar,
                                  const std::string& trackName, const std::filesystem::path& file);
