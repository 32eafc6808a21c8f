#pragma once
// The drum style editor: the main window. It shows one drum style of the bank
// in its controls, and test-plays, copies, pastes and saves it.
//
// The controls are the working copy of the drum style being edited;
// CurrentDrumStyle, TestStyle and the bank slot follow them only at
// CommitDrumStyle. The handlers are public so that tests drive them the way
// the controls do.
//
// Every change of the user to the shown drum style is a step of its slot's
// undo history; the window's title is marked while drum styles differ from
// DrumStyles.cfg, and closing then asks whether to save them.
//
// This file and EditDrumStyle.cpp hold the working copy and the wiring; the
// window's other parts have files of their own: EditorLayout (the controls),
// TestPlayer, Audition, DeviceChoice, MidiInputChoice, KeyAndHintFilter, MidiFileActions,
// AudioExport and EditDrumStyleHistory.cpp.

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/EditorLayout.h"
#include "app/EditorSetup.h"
#include "midi/MidiDevice.h"
#include "styles/RecoveryFile.h"
#include "styles/StyleTypes.h"

class QAction;
class QTimer;
class TSynthDevice;
class TAboutDrumStyleEditorForm;
class TAudioExport;
class TAudition;
class TAutoAccomp;
class TCrashRecovery;
class TDeviceChoice;
class TDrumStyleHistory;
class TEditorServices;
class TKeyAndHintFilter;
class TMidiFileActions;
class TMidiInputChoice;
class TMidiOut;
class TTestPlayer;
struct TTakeUpdate;
class TUnsavedDrumStyles;

class TEditDrumStyleForm : public QWidget {
  Q_OBJECT

 public:
  explicit TEditDrumStyleForm(const TEditorSetup& setup, QWidget* parent = nullptr);
  ~TEditDrumStyleForm() override;

  const TEditorControls& Controls() const { return FWidgets; }
  // Undo (Ctrl+Z) and redo (Ctrl+Shift+Z, Ctrl+Y) of the shown slot's history.
  QAction* UndoAction() const { return FUndoAction; }
  QAction* RedoAction() const { return FRedoAction; }
  // 录音 (Ctrl+R): while on and a test plays, drums struck on the MIDI input
  // are written into the pattern, a take being one undo step. 节拍器: a click
  // on each beat meanwhile. Both are in the device list's context menu.
  QAction* RecordAction() const { return FRecordAction; }
  QAction* MetronomeAction() const { return FMetronomeAction; }
  // The about box the about button shows; without one it shows a box of its
  // own each time.
  void SetAboutForm(TAboutDrumStyleEditorForm* about);

  // Editor state.
  TMidiOut& MidiOut();
  TAutoAccomp& Engine();
  TTestPlayer& Player() { return *FPlayer; }
  // The step the pattern rows mark as heard, -1 while none is.
  int PlayheadStep() const;
  TAudition& Audition() { return *FAudition; }
  TMidiInputChoice& InputChoice() { return *FInputChoice; }
  const TDrumStyleBankType& DrumStyleBank() const { return FDrumStyleBank; }
  const TDrumStyleType& CopyBuffer() const { return FCopyBuffer; }
  const TDrumStyleType& CurrentDrumStyle() const { return FCurrentDrumStyle; }
  const TAccompStyleType& TestStyle() const { return FTestStyle; }
  // The window's hint switch, which every control follows.
  bool ShowHints() const;
  // The slots whose drum style differs from DrumStyles.cfg, the shown one
  // as its controls hold it, in ascending order.
  std::vector<int> UnsavedDrumStyles() const;

  // Start-up.
  void FormShow();
  void FillDrumStyleList();
  void SelectMidiComboBoxChange();
  // The built-in synthesizer's sound fonts, at a point of the screen; and
  // playing the one of path from now on (a message box when it does not load).
  void SoundFontMenu(const QPoint& globalPos);
  void ChooseSoundFont(const QString& path);

  // Pattern editing.
  void PatternMouseDown(TPatternLabel* label, Qt::MouseButton mouseButton, int x);
  void UpdatePatternLayout();
  void TimeSignatureChange();
  void TwoBarsClick();
  void RefreshPattern();
  void ShowDrumStyle(const TDrumStyleType& drumStyle);
  TDrumStyleType ReadDrumStyle() const;
  void CommitDrumStyle();
  void TrackControlChange();
  void TempoChange();

  // Commands.
  void SelectDrumStyleComboBoxChange();
  void StartButtonClick();
  // A new beat of the engine, from any thread.
  void EngineNewBeat(TAutoAccomp* Sender, int BeatNum);
  void CopyButtonClick();
  void PasteButtonClick();
  void SaveButtonClick();
  void HintButtonClick();
  void AboutButtonClick();
  // The key handlers of the pick-lists and number fields: true when the key
  // is discarded. Tab keys pass so that focus still moves.
  bool SelectDrumStyleComboBoxKeyDown(QObject* Sender, int Key);
  bool SelectDrumStyleComboBoxKeyPress(QObject* Sender, const QString& Key);
  // Before the window closes: true when it may. With unsaved drum styles it
  // asks whether to save them, and stays open when told so or when saving fails.
  bool FormCloseQuery();
  // After the first show: offers the drum styles of a recovery file left by
  // an editor that ended without closing, and from then on keeps the file.
  void OfferRecovery();
  // Where the working copies of the unsaved drum styles are kept meanwhile.
  const TCrashRecovery& Recovery() const { return *FRecovery; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void FilterKeysAndHints();
  void ConnectControls();
  // Replaces the selected list item's text with its number and RemarkEdit's
  // text, and selects it again.
  void RenameSelectedDrumStyle();
  int SelectedSlot() const;
  // Plays row's drum once, at its volume, as the engine would.
  void AuditionRow(int row);
  // Undo history and unsaved work (EditDrumStyleHistory.cpp).
  void CreateHistory();
  // Shows DrumStyle and commits it as one undo step: a paste, an import.
  void ReplaceDrumStyle(const TDrumStyleType& drumStyle);
  void UpdateUnsavedMark();
  // Commits the shown drum style and saves every unsaved slot; false, after
  // telling why, when a save fails.
  bool SaveUnsavedDrumStyles();
  // The recovered drum styles into the bank, as unsaved edits.
  void RestoreDrumStyles(const std::vector<TRecoveredDrumStyle>& drumStyles);
  // Recording takes (EditDrumStyleTake.cpp).
  void CreateTakeActions();
  // Opens a take when 录音 is on and the engine plays, ends it when not.
  void FollowTake();
  void BeginTake();
  void ApplyTake();
  // Writes what is left of the take and records it as one undo step.
  void EndTake();
  // Shows what update wrote in the rows it touched and plays it on from
  // where playback is, in the take's slot.
  void ShowTakeUpdate(const TTakeUpdate& update);

  TEditorServices& FServices;
  // Where DrumStyles.cfg is read and saved.
  const TDataFolders FFolders;
  TEditorControls FWidgets;
  QAction* FUndoAction = nullptr;
  QAction* FRedoAction = nullptr;
  QAction* FRecordAction = nullptr;
  QAction* FMetronomeAction = nullptr;
  // Applies the take's hits while it is open (a child of the window).
  QTimer* FTakeTimer = nullptr;
  bool FTakeOpen = false;
  // The slot a take writes into, kept when another one is chosen.
  int FTakeSlot = -1;
  // A child of the window, the filter of the controls' events.
  TKeyAndHintFilter* FKeysAndHints = nullptr;
  std::unique_ptr<TTestPlayer> FPlayer;
  std::unique_ptr<TAudition> FAudition;
  std::unique_ptr<TMidiInputChoice> FInputChoice;
  std::unique_ptr<TDeviceChoice> FDeviceChoice;
  QPointer<TAboutDrumStyleEditorForm> FAboutForm;

  TDrumStyleBankType FDrumStyleBank{};
  TDrumStyleType FCopyBuffer{};
  TDrumStyleType FCurrentDrumStyle{};
  TAccompStyleType FTestStyle{};
  bool FFormShown = false;
  bool FFormPainted = false;

  // The history reports every change of what is shown to the unsaved
  // record, which therefore outlives it.
  std::unique_ptr<TUnsavedDrumStyles> FUnsaved;
  std::unique_ptr<TDrumStyleHistory> FHistory;
  std::unique_ptr<TCrashRecovery> FRecovery;
  // Export, drag out and import of MIDI files (a child of the window).
  TMidiFileActions* FMidiFiles = nullptr;
  // The drum style out as audio (a child of the window).
  TAudioExport* FAudioExport = nullptr;
};
