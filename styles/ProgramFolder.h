#pragma once
// The folder of the program's own executable, where both data files live
// whatever the current directory is.

#include <filesystem>

// The executable's folder (from /proc/self/exe); empty when unknown.
std::filesystem::path ProgramFolder();

// Names of the two data files beside the program.
inline constexpr const char* kAccompStylesFileName = "AccompStyles.cfg";
inline constexpr const char* kDrumStylesFileName = "DrumStyles.cfg";
