#pragma once
// A whole style bank file as the command-line tools read it: a DrumStyles.cfg
// or an AccompStyles.cfg, told apart by its exact size. Unlike the editor,
// which takes whatever prefix a file holds, the tools refuse anything else.

#include <filesystem>
#include <memory>
#include <string>

#include "styles/StyleTypes.h"

enum class TBankKind { DrumStyles, AccompStyles };

// "DrumStyles.cfg" or "AccompStyles.cfg": the kind as the JSON form names it.
const char* BankKindName(TBankKind kind);

struct TBankFile {
  TBankKind Kind = TBankKind::DrumStyles;
  std::unique_ptr<TDrumStyleBankType> Drum;      // the DrumStyles kind
  std::unique_ptr<TAccompStyleFileType> Accomp;  // the AccompStyles kind

  // Drum style of slot k (0..71): the slot itself, or the main percussion
  // part of style k of the library.
  const TDrumStyleType& DrumStyle(int k) const;
  // The file's bytes.
  const void* Data() const;
  std::size_t Size() const;
};

// A bank of kind filled with zero bytes.
TBankFile EmptyBank(TBankKind kind);

// Reads file; on failure returns why (and leaves bank as it was).
std::string ReadBankFile(const std::filesystem::path& file, TBankFile& bank);
