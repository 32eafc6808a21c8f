#pragma once
// The folder of the program's own executable, where both data files live
// whatever the current directory is.

#include <filesystem>

// The executable's folder (from /proc/self/exe), or the folder set by
// SetProgramFolder. Empty when neither is known.
std::filesystem::path ProgramFolder();

// Points ProgramFolder at another folder (tests use a temporary one); an
// empty path goes back to the executable's folder.
void SetProgramFolder(const std::filesystem::path& folder);

// Names of the two data files beside the program.
inline constexpr const char* kAccompStylesFileName = "AccompStyles.cfg";
inline constexpr const char* kDrumStylesFileName = "DrumStyles.cfg";
