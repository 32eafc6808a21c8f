#pragma once
// DrumStyles.cfg: the editor's 72 drum styles, the exact image of
// TDrumStyleBankType.

#include <filesystem>
#include <string>

#include "styles/DataFolders.h"
#include "styles/ProgramFolder.h"
#include "styles/StyleTypes.h"

// The header a new DrumStyles.cfg carries: length 11, "Velmora 2.0", zeros.
inline constexpr const char* kDrumStyleFileSignature = "Velmora 2.0";

// Outcome of a save. On failure Reason says what went wrong (UTF-8, for the
// user) and File names the file concerned; nothing is printed here.
struct TSaveResult {
  bool Ok = true;
  std::filesystem::path File;
  std::string Reason;
  explicit operator bool() const { return Ok; }
};

// Fills the bank at start-up: the signature header, slot k := the main
// percussion part of style k % 12 of group k / 12 of the library, then at
// most sizeof(TDrumStyleBankType) bytes of DrumStyles.cfg over it, header
// included. A short file replaces only the bytes it holds (even mid-slot);
// nothing read is validated; failures are silent and keep what was read.
void LoadDrumStyles(TDrumStyleBankType& drumStyleBank, const TAccompStyleFileType& styleLibrary,
                    const std::filesystem::path& folder);

// Writes the whole bank as DrumStyles.cfg: a temporary file in the same
// folder, flushed to disk, then renamed over the old file, so a failure
// leaves the old file as it was. With createFolder (the user's data folder,
// made on the first save) the folder is made first (PrepareSaveFolder).
TSaveResult SaveAllDrumStyles(const TDrumStyleBankType& drumStyleBank,
                              const std::filesystem::path& folder, bool createFolder = false);

// Stores d into slot k (0..71) of DrumStyles.cfg: the file on disk with only
// that slot's bytes replaced (a file that ends before the slot is extended
// with zero bytes), written like the whole file so that a failed save leaves
// the old file exactly as it was. Without a file, writes the whole bank
// (the caller has already committed d into drumStyleBank.DrumStyles[k]).
TSaveResult SaveDrumStyle(const TDrumStyleBankType& drumStyleBank, const TDrumStyleType& d, int k,
                          const std::filesystem::path& folder, bool createFolder = false);
