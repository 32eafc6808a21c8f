#include "styles/DrumStyleFile.h"

#include <cstring>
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
  for (int k = 0; k < kDrumStyleCount; ++k) {
    drumStyleBank.DrumStyles[k] =
        styleLibrary.Groups[k / kStylesPerGroup].Styles[k % kStylesPerGroup].Main.Percuss;
  }
  if (folder.empty()) return;
  ReadFilePrefix(folder / kDrumStylesFileName, &drumStyleBank, sizeof drumStyleBank);
}

TSaveResult SaveAllDrumStyles(const TDrumStyleBankType& drumStyleBank,
                              const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kDrumStylesFileName;
  if (folder.empty()) return Failure(file, "找不到程序所在的文件夹");
  if (std::string made = PrepareSaveFolder(folder); !made.empty()) {
    return Failure(file, std::move(made));
  }
  std::string reason = WriteWholeFile(file, &drumStyleBank, sizeof drumStyleBank);
  if (!reason.empty()) return Failure(file, std::move(reason));
  return TSaveResult{true, file, {}};
}

TSaveResult SaveDrumStyle(const TDrumStyleBankType& drumStyleBank, const TDrumStyleType& d, int k,
                          const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kDrumStylesFileName;
  if (k < 0 || k >= kDrumStyleCount) return Failure(file, "鼓点编号超出范围");
  if (folder.empty()) return Failure(file, "找不到程序所在的文件夹");
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    TSaveResult all = SaveAllDrumStyles(drumStyleBank, folder);
    if (!all) return all;
    // The bank already held d in slot k: nothing left to write.
    if (std::memcmp(&drumStyleBank.DrumStyles[k], &d, sizeof d) == 0) return all;
  }
  std::string reason = WriteFileAt(file, DrumStyleFileOffset(k), &d, sizeof d);
  if (!reason.empty()) return Failure(file, std::move(reason));
  return TSaveResult{true, file, {}};
}
