/*
 * Keeps, for each slot, the comparable form of what DrumStyles.cfg was last read or written as,
 * plus the last record asked about with its answer. The constructor marks every slot of the loaded
 * bank as saved. Unsaved compares one record against that form, Slots asks it for every slot with
 * the shown record taking its slot's place, and Save writes through SaveDrumStyle before
 * refreshing the saved forms. MarkSaved clears the cached answer so the next question is worked
 * out again.
 */
#include "app/UnsavedDrumStyles.h"

#include <system_error>

#include "app/ComparableDrumStyle.h"

TUnsavedDrumStyles::TUnsavedDrumStyles(const TDrumStyleBankType& saved) {
  for (int k = 0; k < kDrumStyleCount; ++k) MarkSaved(k, saved.DrumStyles[k]);
}

bool TUnsavedDrumStyles::Unsaved(int k, const TDrumStyleType& d) {
  if (k < 0 || k >= kDrumStyleCount) return false;
  // The same bytes asked about again return the cached answer without calling ComparableDrumStyle.
  if (FAskedValid[k] && SameBytes(FAsked[k], d)) return FAskedAnswer[k];
  FAsked[k] = d;
  FAskedValid[k] = true;
  FAskedAnswer[k] = !SameBytes(ComparableDrumStyle(d), FSaved[k]);
  return FAskedAnswer[k];
}

std::vector<int> TUnsavedDrumStyles::Slots(const TDrumStyleBankType& bank, int shownSlot,
                                           const TDrumStyleType& shown) {
  std::vector<int> slots;
  for (int k = 0; k < kDrumStyleCount; ++k)
    if (Unsaved(k, k == shownSlot ? shown : bank.DrumStyles[k])) slots.push_back(k);
  return slots;
}

TSaveResult TUnsavedDrumStyles::Save(const TDrumStyleBankType& bank, int k,
                                     const std::filesystem::path& folder, bool createFolder) {
  // An out-of-range slot goes to SaveDrumStyle with an empty record, so its result reports the
  // problem; nothing is marked saved.
  if (k < 0 || k >= kDrumStyleCount)
    return SaveDrumStyle(bank, TDrumStyleType{}, k, folder, createFolder);
  // SaveDrumStyle writes the whole bank when there is no file yet.
  std::error_code ec;
  // Checked before saving, since afterwards the file exists either way; an error from exists
  // counts as no file, so every slot is marked.
  const bool wholeFile = !std::filesystem::exists(folder / kDrumStylesFileName, ec);
  TSaveResult result = SaveDrumStyle(bank, bank.DrumStyles[k], k, folder, createFolder);
  if (!result) return result;
  if (wholeFile) {
    for (int j = 0; j < kDrumStyleCount; ++j) MarkSaved(j, bank.DrumStyles[j]);
  } else {
    MarkSaved(k, bank.DrumStyles[k]);
  }
  return result;
}

void TUnsavedDrumStyles::MarkSaved(int k, const TDrumStyleType& d) {
  FSaved[k] = ComparableDrumStyle(d);
  FAskedValid[k] = false;
}
