/*
 * Loads and saves the drum style bank. At start-up the bank is first filled from the style
 * library's main percussion parts and then overlaid with the bytes of DrumStyles.cfg. A save
 * writes either the whole bank or one slot through the RecordFile helpers, and each outcome comes
 * back as a TSaveResult that holds the file and the reason.
 */
#include "styles/DrumStyleFile.h"

#include <memory>
#include <system_error>

#include "styles/RecordFile.h"

namespace {

TSaveResult Failure(std::filesystem::path file, std::string reason) {
  return TSaveResult{false, std::move(file), std::move(reason)};
}

}  // namespace

void LoadDrumStyles(TDrumStyleBankType& drumStyleBank, const TAccompStyleFileType& styleLibrary,
                    const std::filesystem::path& folder) {
  drumStyleBank.FileHeader.Assign(kDrumStyleFileSignature);
  // With 12 styles per group, e.g. slot 13 takes group 1, style 1.
  for (int k = 0; k < kDrumStyleCount; ++k) {
    drumStyleBank.DrumStyles[k] =
        styleLibrary.Groups[k / kStylesPerGroup].Styles[k % kStylesPerGroup].Main.Percuss;
  }
  // With no folder the bank keeps the library's defaults.
  if (folder.empty()) return;
  ReadFilePrefix(folder / kDrumStylesFileName, &drumStyleBank, sizeof drumStyleBank);
}

TSaveResult SaveAllDrumStyles(const TDrumStyleBankType& drumStyleBank,
                              const std::filesystem::path& folder, bool createFolder) {
  const std::filesystem::path file = folder / kDrumStylesFileName;
  // This check comes before PrepareSaveFolder, which returns "" for an empty folder and would let
  // the write go on.
  if (folder.empty()) return Failure(file, "找不到程序所在的文件夹");
  if (std::string made = PrepareSaveFolder(folder, createFolder); !made.empty()) {
    return Failure(file, std::move(made));
  }
  std::string reason = WriteWholeFile(file, &drumStyleBank, sizeof drumStyleBank);
  if (!reason.empty()) return Failure(file, std::move(reason));
  return TSaveResult{true, file, {}};
}

TSaveResult SaveDrumStyle(const TDrumStyleBankType& drumStyleBank, const TDrumStyleType& d, int k,
                          const std::filesystem::path& folder, bool createFolder) {
  const std::filesystem::path file = folder / kDrumStylesFileName;
  // The range is checked first, so a bad k never indexes DrumStyles or computes a file offset.
  if (k < 0 || k >= kDrumStyleCount) return Failure(file, "鼓点编号超出范围");
  if (folder.empty()) return Failure(file, "找不到程序所在的文件夹");
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    // The bank already holds d in slot k (the caller committed it); a
    // caller that did not still gets d on disk, in the same single write.
    auto image = std::make_unique<TDrumStyleBankType>(drumStyleBank);
    image->DrumStyles[k] = d;
    return SaveAllDrumStyles(*image, folder, createFolder);
  }
  // Only slot k's bytes change, at DrumStyleFileOffset(k); the rest of the file stays as it is on
  // disk.
  std::string reason = PatchFile(file, DrumStyleFileOffset(k), &d, sizeof d);
  if (!reason.empty()) return Failure(file, std::move(reason));
  return TSaveResult{true, file, {}};
}
