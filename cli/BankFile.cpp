/*
 * Reads a whole style bank into a TBankFile, taking its kind from the file's exact size, and
 * reaches its bytes and drum styles the same way for both kinds. EmptyBank allocates the
 * value-initialized record of one kind. ReadBankFile fills such a record and moves it into the
 * caller's bank only once every byte arrived.
 */
#include "cli/BankFile.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "styles/RecordFile.h"

const char* BankKindName(TBankKind kind) {
  return kind == TBankKind::DrumStyles ? "DrumStyles.cfg" : "AccompStyles.cfg";
}

const TDrumStyleType& TBankFile::DrumStyle(int k) const {
  if (Kind == TBankKind::DrumStyles) return Drum->DrumStyles[k];
  // In a library, slot k is style k % kStylesPerGroup of group k / kStylesPerGroup; only its main
  // part's percussion is returned.
  return Accomp->Groups[k / kStylesPerGroup].Styles[k % kStylesPerGroup].Main.Percuss;
}

const void* TBankFile::Data() const {
  return Kind == TBankKind::DrumStyles ? static_cast<const void*>(Drum.get())
                                       : static_cast<const void*>(Accomp.get());
}

std::size_t TBankFile::Size() const {
  return Kind == TBankKind::DrumStyles ? sizeof(TDrumStyleBankType) : sizeof(TAccompStyleFileType);
}

TBankFile EmptyBank(TBankKind kind) {
  TBankFile bank;
  bank.Kind = kind;
  if (kind == TBankKind::DrumStyles) {
    bank.Drum = std::make_unique<TDrumStyleBankType>();
  } else {
    bank.Accomp = std::make_unique<TAccompStyleFileType>();
  }
  return bank;
}

std::string ReadBankFile(const std::filesystem::path& file, TBankFile& bank) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    if (!std::filesystem::exists(file, ec)) return "no such file";
    return "not a regular file";
  }
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return ec.message();
  TBankKind kind;
  if (size == sizeof(TDrumStyleBankType)) {
    kind = TBankKind::DrumStyles;
  } else if (size == sizeof(TAccompStyleFileType)) {
    kind = TBankKind::AccompStyles;
  } else {
    return std::to_string(size) + " bytes: neither a DrumStyles.cfg (" +
           std::to_string(sizeof(TDrumStyleBankType)) + " bytes) nor an AccompStyles.cfg (" +
           std::to_string(sizeof(TAccompStyleFileType)) + " bytes)";
  }
  TBankFile read = EmptyBank(kind);
  // Cleared so that a short read with errno still 0 reads as a file that shrank, not as a stale
  // error.
  errno = 0;
  // The const_cast writes into the record read owns, which is not const.
  const std::size_t got = ReadFilePrefix(file, const_cast<void*>(read.Data()), read.Size());
  if (got != read.Size()) {
    return errno != 0 ? std::string(std::strerror(errno)) : "the file changed while it was read";
  }
  bank = std::move(read);
  return {};
}
