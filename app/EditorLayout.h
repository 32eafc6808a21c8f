#pragma once
// The main window's controls where the design puts them: their places and
// sizes, captions, hints, fonts and tab order. Building them connects
// nothing; the window wires them to its handlers.

#include <array>

#include "styles/StyleTypes.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;
class TEditorServices;
class TPatternLabel;
class TPicture;

struct TEditorControls {
  static constexpr int kTrackRows = kDrumTrackCount;
  static constexpr int kBeatGroups = 8;
  static constexpr int kBarLineCount = 7;

  // Below the pattern: the drum style and device lists, the beat display and
  // the command buttons.
  QLabel* Label2 = nullptr;
  QComboBox* SelectDrumStyleComboBox = nullptr;
  QLabel* Label1 = nullptr;
  QComboBox* SelectMidiComboBox = nullptr;
  QLabel* BeatNumLabel = nullptr;
  QPushButton* CopyButton = nullptr;
  QPushButton* PasteButton = nullptr;
  QPushButton* StartButton = nullptr;
  QPushButton* SaveButton = nullptr;
  QPushButton* HintButton = nullptr;
  QPushButton* AboutButton = nullptr;

  // Above the pattern: the drum style's own settings.
  QLabel* RemarkLabel = nullptr;
  QLineEdit* RemarkEdit = nullptr;
  QCheckBox* TwoBarsCheckBox = nullptr;
  QLabel* TimeSignatureLabel = nullptr;
  QComboBox* TimeSignatureComboBox = nullptr;
  QLabel* TempoLabel = nullptr;
  QSpinBox* TempoSpinEdit = nullptr;

  // One row per track, and the beat and bar marks drawn over the pattern.
  std::array<QCheckBox*, kTrackRows> IncludeCheckBoxes{};
  std::array<QSpinBox*, kTrackRows> VolumeSpinEdits{};
  std::array<QComboBox*, kTrackRows> InstrumentComboBoxes{};
  std::array<TPatternLabel*, kTrackRows> PatternLabels{};
  std::array<std::array<TPicture*, kBeatGroups>, kTrackRows> BeatUnderlines{};
  std::array<TPicture*, kBarLineCount> BarLines{};
};

// Builds the controls into Window and gives Window its font: after the fixed
// controls, before the rest, in the order the design made them. The pattern
// rows raise their accessibility events through services.
TEditorControls BuildEditorControls(QWidget& window, const TEditorServices& services);
