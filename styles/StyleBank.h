#pragma once
// The engine's style bank: the presets, the blank styles and the library
// read from AccompStyles.cfg.

#include <array>
#include <cstddef>
#include <filesystem>

#include "styles/DataFolders.h"
#include "styles/ProgramFolder.h"
#include "styles/StyleTypes.h"

using TPresetBankType = std::array<TAccompStyleType, kLibraryStyleCount>;

// Slots 0..17 := the presets, 18..71 := the blank style.
void FillPresetBank(TPresetBankType& presetBank);

// Style s of group g := presetBank[12 g + s]; Header and the group headers are
// left as they are. Then, when AccompStyles.cfg exists in folder, reads it
// over the library (ReadStyleFile); an empty folder reads nothing.
void BuildStyleLibrary(const TPresetBankType& presetBank, TAccompStyleFileType& styleLibrary,
                       const std::filesystem::path& folder);

// Reads AccompStyles.cfg of folder over the library, byte for byte from its
// first byte: a short file replaces only as many leading bytes as it holds, a
// long one only the first sizeof(TAccompStyleFileType). Failures are silent
// and leave what was read. Returns the number of bytes taken.
std::size_t ReadStyleFile(TAccompStyleFileType& styleLibrary, const std::filesystem::path& folder);
