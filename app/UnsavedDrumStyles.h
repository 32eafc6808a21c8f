#pragma once
// Which drum styles of the bank differ from DrumStyles.cfg: from the file as
// read at start-up (the library's drum styles where it held none) or as last
// written. A drum style changed only by being shown is not counted, since
// both sides are compared as ComparableDrumStyle gives them.

#include <array>
#include <filesystem>
#include <vector>

#include "styles/DrumStyleFile.h"
#include "styles/StyleTypes.h"

class TUnsavedDrumStyles {
 public:
  // saved: the bank as LoadDrumStyles filled it.
  explicit TUnsavedDrumStyles(const TDrumStyleBankType& saved);

  // Whether d, held for slot k (0..71), differs from what the file holds.
  bool Unsaved(int k, const TDrumStyleType& d);

  // The slots of bank that differ, in ascending order; shown stands for
  // slot shownSlot (the controls may hold edits not yet in the bank; -1 when
  // no slot is shown).
  std::vector<int> Slots(const TDrumStyleBankType& bank, int shownSlot,
                         const TDrumStyleType& shown);

  // Saves slot k of bank with SaveDrumStyle. On success slot k counts as
  // saved, or every slot when the save wrote the whole file (there was none).
  // createFolder: see SaveDrumStyle.
  TSaveResult Save(const TDrumStyleBankType& bank, int k, const std::filesystem::path& folder,
                   bool createFolder = false);

 private:
  void MarkSaved(int k, const TDrumStyleType& d);

  std::array<TDrumStyleType, kDrumStyleCount> FSaved;  // comparable forms
  // The last record asked about per slot and its answer: asked again with
  // the same bytes (every slot but the shown one, on every edit), the answer
  // needs no text conversion.
  std::array<TDrumStyleType, kDrumStyleCount> FAsked{};
  std::array<bool, kDrumStyleCount> FAskedValid{};
  std::array<bool, kDrumStyleCount> FAskedAnswer{};
};
