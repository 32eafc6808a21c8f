/*
 * Fills a 72-slot preset bank with the presets and then blank styles, copies it group by group
 * into the library, and then lays AccompStyles.cfg from the program folder over it. FillPresetBank
 * must run first, because BuildStyleLibrary reads its result.
 */
#include "styles/StyleBank.h"

#include "styles/Presets.h"
#include "styles/RecordFile.h"

void FillPresetBank(TPresetBankType& presetBank) {
  const auto& presets = PresetStyles();
  for (int i = 0; i < kLibraryStyleCount; ++i) {
    // Slots from kPresetStyleCount on get BlankStyle().
    presetBank[i] = i < kPresetStyleCount ? presets[i] : BlankStyle();
  }
}

void BuildStyleLibrary(const TPresetBankType& presetBank, TAccompStyleFileType& styleLibrary,
                       const std::filesystem::path& folder) {
  for (int g = 0; g < kStyleGroupCount; ++g) {
    for (int s = 0; s < kStylesPerGroup; ++s) {
      // Row-major, for example g 1, s 3 reads presetBank[15].
      styleLibrary.Groups[g].Styles[s] = presetBank[kStylesPerGroup * g + s];
    }
  }
  // An unknown program folder must not turn into the current directory.
  if (folder.empty()) return;
  std::error_code ec;
  // With an error_code, a failed check returns false rather than throwing, so the library keeps
  // the presets.
  if (std::filesystem::exists(folder / kAccompStylesFileName, ec)) {
    ReadStyleFile(styleLibrary, folder);
  }
}

std::size_t ReadStyleFile(TAccompStyleFileType& styleLibrary, const std::filesystem::path& folder) {
  if (folder.empty()) return 0;
  return ReadFilePrefix(folder / kAccompStylesFileName, &styleLibrary, sizeof styleLibrary);
}
