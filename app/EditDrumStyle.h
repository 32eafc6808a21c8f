#pragma once
// The drum style editor: the main window. It owns the MIDI output and the
// accompaniment engine, shows one drum style of the bank in its controls, and
// test-plays, copies, pastes and saves it.
//
// The controls are the working copy of the drum style being edited;
// CurrentDrumStyle, TestStyle and the bank slot follow them only at
// CommitDrumStyle. The handlers are public so that tests drive them the way
// the controls do.
//
// Every change of the user to the shown drum style is a step of its slot's
// undo history; the window's title is marked while drum styles differ from
// DrumStyles.cfg, and closing then asks whether to save them.

#include <QWidget>
#include <array>
#include <atomic>
#include <memory>
#include <set>
#include <vector>

#include "app/EditorSetup.h"
#include "midi/MidiDevice.h"
#include "styles/StyleTypes.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class SynthDevice;
class TAutoAccomp;
class TDrumStyleHistory;
class TMidiFileActions;
class TMidiOut;
class TPatternLabel;
class TPicture;
class TUnsavedDrumStyles;

class TEditDrumStyleForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTrackRows = kDrumTrackCount;
  static constexpr int kBeatGroups = 8;
  static constexpr int kBarLineCount = 7;
  // How long a shown hint stays up, in milliseconds.
  static constexpr int kHintHidePause = 4000;

  explicit TEditDrumStyleForm(const TEditorSetup& setup, QWidget* parent = nullptr);
  ~TEditDrumStyleForm() override;

  // Fixed controls.
  QLabel* Label2;
  QComboBox* SelectDrumStyleComboBox;
  QLabel* Label1;
  QComboBox* SelectMidiComboBox;
  QLabel* BeatNumLabel;
  QPushButton* CopyButton;
  QPushButton* PasteButton;
  QPushButton* StartButton;
  QPushButton* SaveButton;
  QPushButton* HintButton;
  QPushButton* AboutButton;

  // Controls built by FormCreate.
  QLabel* RemarkLabel = nullptr;
  QLineEdit* RemarkEdit = nullptr;
  QCheckBox* TwoBarsCheckBox = nullptr;
  QLabel* TimeSignatureLabel = nullptr;
  QComboBox* TimeSignatureComboBox = nullptr;
  QLabel* TempoLabel = nullptr;
  QSpinBox* TempoSpinEdit = nullptr;
  std::array<QCheckBox*, kTrackRows> IncludeCheckBoxes{};
  std::array<QSpinBox*, kTrackRows> VolumeSpinEdits{};
  std::array<QComboBox*, kTrackRows> InstrumentComboBoxes{};
  std::array<TPatternLabel*, kTrackRows> PatternLabels{};
  std::array<std::array<TPicture*, kBeatGroups>, kTrackRows> BeatUnderlines{};
  std::array<TPicture*, kBarLineCount> BarLines{};
  // Undo (Ctrl+Z) and redo (Ctrl+Shift+Z, Ctrl+Y) of the shown slot's history.
  QAction* UndoAction = nullptr;
  QAction* RedoAction = nullptr;

  // Editor state.
  TMidiOut& MidiOut() { return *MidiOutput; }
  TAutoAccomp& Engine() { return *AutoAccomp; }
  const TDrumStyleBankType& DrumStyleBank() const { return DrumStyleBankValue; }
  const TDrumStyleType& CopyBuffer() const { return CopyBufferValue; }
  const TDrumStyleType& CurrentDrumStyle() const { return CurrentDrumStyleValue; }
  const TAccompStyleType& TestStyle() const { return TestStyleValue; }
  // The window's hint switch, which every control follows.
  bool ShowHints() const { return ShowHintsValue; }
  // The slots whose drum style differs from DrumStyles.cfg, the shown one
  // as its controls hold it, in ascending order.
  std::vector<int> UnsavedDrumStyles() const;

  // Start-up.
  void FormShow();
  void FillDrumStyleList();
  void SelectMidiComboBoxChange();
  // The built-in synthesizer's sound fonts, at a point of the screen; and
  // playing the one of path from now on (a message box when it does not load).
  void SoundFontMenu(const QPoint& GlobalPos);
  void ChooseSoundFont(const QString& Path);

  // Pattern editing.
  void PatternMouseDown(TPatternLabel* Label, Qt::MouseButton Button, int X);
  void UpdatePatternLayout();
  void TimeSignatureChange();
  void TwoBarsClick();
  void RefreshPattern();
  void ShowDrumStyle(const TDrumStyleType& DrumStyle);
  TDrumStyleType ReadDrumStyle() const;
  void CommitDrumStyle();
  void TrackControlChange();
  void TempoChange();

  // Commands.
  void SelectDrumStyleComboBoxChange();
  void StartButtonClick();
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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildFixedControls();
  void FormCreate();
  void CreateEditControls();
  void CreateTrackRow(int i);
  void CreatePictures();
  void SetHint(QWidget* Control, const QString& Hint);
  void DiscardKeysOf(QWidget* Control);
  // Replaces the selected list item's text with its number and RemarkEdit's
  // text, and selects it again.
  void RenameSelectedDrumStyle();
  int SelectedSlot() const;
  void ShowBeatNum(int BeatNum);
  // Undo history and unsaved work (EditDrumStyleHistory.cpp).
  void CreateHistory();
  // Shows DrumStyle and commits it as one undo step: a paste, an import.
  void ReplaceDrumStyle(const TDrumStyleType& DrumStyle);
  void UpdateUnsavedMark();
  // Commits the shown drum style and saves every unsaved slot; false, after
  // telling why, when a save fails.
  bool SaveUnsavedDrumStyles();

  MidiDeviceLayer& Devices;
  SynthDevice* const Synth;
  TMainThread* const MainThread;
  const TDataFolders Folders;
  // Declared in this order so the engine goes first even without the
  // destructor's explicit resets: it sends through the output to its end.
  std::unique_ptr<TMidiOut> MidiOutput;
  std::unique_ptr<TAutoAccomp> AutoAccomp;

  TDrumStyleBankType DrumStyleBankValue{};
  TDrumStyleType CopyBufferValue{};
  TDrumStyleType CurrentDrumStyleValue{};
  TAccompStyleType TestStyleValue{};
  bool ShowHintsValue = false;
  bool FormShown = false;

  // The newest beat number from the engine, whichever thread reported it,
  // and whether a queued call to show it is on its way.
  std::atomic<int> LatestBeatNum{-1};
  std::atomic<bool> BeatNumPosted{false};

  std::set<QObject*> KeyDiscardingControls;

  // The history reports every change of what is shown to the unsaved
  // record, which therefore outlives it.
  std::unique_ptr<TUnsavedDrumStyles> Unsaved;
  std::unique_ptr<TDrumStyleHistory> History;
  // Export, drag out and import of MIDI files (a child of the window).
  TMidiFileActions* MidiFiles = nullptr;
};
