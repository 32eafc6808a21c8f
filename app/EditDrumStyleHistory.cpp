// The main window's undo history and unsaved work: the undo and redo keys,
// the paste that is one step, saving, the title's mark for drum styles that
// differ from DrumStyles.cfg, the question before closing with them, and
// their working copies in the recovery file.

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include "app/CrashRecovery.h"
#include "app/DrumStyleHistory.h"
#include "app/EditDrumStyle.h"
#include "app/PlainMessage.h"
#include "app/RecoveryQuestion.h"
#include "app/SaveFailureMessage.h"
#include "app/SaveQuestion.h"
#include "app/UndoKeys.h"
#include "app/UnsavedDrumStyles.h"

void TEditDrumStyleForm::CreateHistory() {
  // What LoadDrumStyles read is what the file holds (the library's drum
  // styles where it held none).
  FUnsaved = std::make_unique<TUnsavedDrumStyles>(FDrumStyleBank);
  FHistory = std::make_unique<TDrumStyleHistory>(TDrumStyleHistory::TWindow{
      .Read = [this] { return ReadDrumStyle(); },
      .Slot = [this] { return SelectedSlot(); },
      .ShowAndCommit =
          [this](const TDrumStyleType& d) {
            ShowDrumStyle(d);
            CommitDrumStyle();
          },
      .OnShownChange = [this] { UpdateUnsavedMark(); },
  });

  FUndoAction = FHistory->Group().createUndoAction(this, QStringLiteral("撤销"));
  FUndoAction->setObjectName(QStringLiteral("UndoAction"));
  FUndoAction->setShortcuts(UndoKeys());
  FRedoAction = FHistory->Group().createRedoAction(this, QStringLiteral("重做"));
  FRedoAction->setObjectName(QStringLiteral("RedoAction"));
  FRedoAction->setShortcuts(RedoKeys());
  addAction(FUndoAction);
  addAction(FRedoAction);

  // The description's own undo would take the keys from the window's.
  const TEditorControls& c = FWidgets;
  LeaveUndoKeysToWindow(*c.RemarkEdit);
  LeaveUndoKeysToWindow(*c.TempoSpinEdit);
  for (QSpinBox* volume : c.VolumeSpinEdits) LeaveUndoKeysToWindow(*volume);
  connect(c.RemarkEdit, &QLineEdit::textEdited, this, [this] { FHistory->Record(deDescription); });
  FHistory->WatchTyping(*c.RemarkEdit);
}

void TEditDrumStyleForm::ReplaceDrumStyle(const TDrumStyleType& drumStyle) {
  FHistory->Replace(drumStyle);
}

std::vector<int> TEditDrumStyleForm::UnsavedDrumStyles() const {
  return FUnsaved->Slots(FDrumStyleBank, SelectedSlot(), ReadDrumStyle());
}

void TEditDrumStyleForm::UpdateUnsavedMark() {
  const int shownSlot = SelectedSlot();
  const TDrumStyleType shown = ReadDrumStyle();
  const std::vector<int> unsaved = FUnsaved->Slots(FDrumStyleBank, shownSlot, shown);
  // The mark is part of the title itself rather than Qt's "[*]" placeholder,
  // so the title reads exactly the application title while nothing is unsaved.
  const QString title = QString::fromUtf8(kApplicationTitle);
  setWindowTitle(unsaved.empty() ? title : title + QStringLiteral("*"));
  // Every change of the set or of a working copy passes here.
  if (FRecovery == nullptr) return;
  std::vector<TRecoveredDrumStyle> workingCopies;
  workingCopies.reserve(unsaved.size());
  for (int k : unsaved)
    workingCopies.push_back({k, k == shownSlot ? shown : FDrumStyleBank.DrumStyles[k]});
  FRecovery->Keep(std::move(workingCopies));
}

void TEditDrumStyleForm::OfferRecovery() {
  // Only what still differs from DrumStyles.cfg: the file may have been
  // saved to since (by the command line, or another editor).
  std::vector<TRecoveredDrumStyle> left = FRecovery->Left();
  std::erase_if(left, [this](const TRecoveredDrumStyle& d) {
    return !FUnsaved->Unsaved(d.Slot, d.DrumStyle);
  });
  if (!left.empty()) {
    QStringList items;
    for (const TRecoveredDrumStyle& d : left) {
      items << QString::number(d.Slot + 1) + QStringLiteral(": ") +
                   QString::fromStdString(d.DrumStyle.Name.Utf8());
    }
    if (AskRestoreDrumStyles(this, items) == raRestore) RestoreDrumStyles(left);
  }
  FRecovery->Settle();
}

void TEditDrumStyleForm::RestoreDrumStyles(const std::vector<TRecoveredDrumStyle>& drumStyles) {
  const int shownSlot = SelectedSlot();
  for (const TRecoveredDrumStyle& d : drumStyles) FDrumStyleBank.DrumStyles[d.Slot] = d.DrumStyle;
  // The list names them by their recovered descriptions; the shown one is
  // shown afresh, as if it had just been chosen.
  FillDrumStyleList();
  FWidgets.SelectDrumStyleComboBox->setCurrentIndex(shownSlot);
  SelectDrumStyleComboBoxChange();
  UpdateUnsavedMark();
}

void TEditDrumStyleForm::SaveButtonClick() {
  CommitDrumStyle();
  const int slot = SelectedSlot();
  TSaveResult result;
  if (slot >= 0)
    result = FUnsaved->Save(FDrumStyleBank, slot, FFolders.DrumStyles, FFolders.CreateOnSave);
  RenameSelectedDrumStyle();
  UpdateUnsavedMark();
  if (!result) ShowSaveFailure(FServices, this, result);
}

bool TEditDrumStyleForm::FormCloseQuery() {
  const std::vector<int> unsaved = UnsavedDrumStyles();
  if (unsaved.empty()) return true;
  QStringList items;
  for (int k : unsaved) items << FWidgets.SelectDrumStyleComboBox->itemText(k);
  switch (AskSaveBeforeClose(this, items)) {
    case saSave:
      return SaveUnsavedDrumStyles();
    case saDontSave:
      return true;
    case saCancel:
      break;
  }
  return false;
}

bool TEditDrumStyleForm::SaveUnsavedDrumStyles() {
  CommitDrumStyle();
  for (int k : UnsavedDrumStyles()) {
    // The first save into a folder without the file wrote every slot.
    if (!FUnsaved->Unsaved(k, FDrumStyleBank.DrumStyles[k])) continue;
    const TSaveResult result =
        FUnsaved->Save(FDrumStyleBank, k, FFolders.DrumStyles, FFolders.CreateOnSave);
    if (!result) {
      UpdateUnsavedMark();
      ShowSaveFailure(FServices, this, result);
      return false;
    }
  }
  UpdateUnsavedMark();
  return true;
}

void TEditDrumStyleForm::closeEvent(QCloseEvent* event) {
  if (FormCloseQuery()) {
    // Saved, or left unsaved on purpose: nothing is left to recover.
    FRecovery->Discard();
    QWidget::closeEvent(event);
  } else {
    event->ignore();
  }
}
