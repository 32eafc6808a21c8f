#pragma once
// The editor's MIDI files. Ctrl+E exports the drum style the controls show,
// at the tempo field's tempo, exactly as the command line's export-midi does;
// a drag from the beat counter hands a sequencer or a file manager the same
// file, written into a private temporary folder; Ctrl+I, or a MIDI file
// dropped on the window, imports one as the drum style being edited.

#include <QObject>
#include <QPoint>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "styles/StyleTypes.h"

class QTemporaryDir;
class QWidget;
class TEditorServices;

// What the actions need of the editor.
struct TMidiFileEditor {
  std::function<TDrumStyleType()> ReadDrumStyle;  // the drum style the controls show
  std::function<int()> Tempo;                     // the tempo field's value
  // Makes d the drum style being edited: shown and committed, as a paste.
  std::function<void(const TDrumStyleType& d)> ReplaceDrumStyle;
  // The files the editor reads (its banks, the sound font playing), which an
  // export refuses to write over; unset: none.
  std::function<std::vector<std::filesystem::path>()> Inputs;
};

// Why path may not be written: it is one of inputs (as InputNamedBy tells),
// for a message; "" when it is none of them.
QString OwnFileReason(const QString& path, const std::vector<std::filesystem::path>& inputs);

// The file name a drum style is exported under: its description, with what
// file systems refuse in a name replaced by "-", and ".mid".
QString MidiFileNameOf(const TDrumStyleType& d);

class TMidiFileActions : public QObject {
  Q_OBJECT

 public:
  // window: the editor, whose shortcuts and drops these are; dragSource: the
  // control a drag starts from; services: the dialogs, boxes and drag start.
  TMidiFileActions(QWidget& window, QWidget& dragSource, const TEditorServices& services,
                   TMidiFileEditor editor);
  ~TMidiFileActions() override;

  void ExportMidiFile();
  void ImportMidiFile();
  // Imports path as the drum style being edited; false when it is refused,
  // which a message says with the reason.
  bool ImportMidiFileFrom(const QString& path);
  // Writes the shown drum style into the temporary folder and drags it.
  void StartDrumStyleDrag();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The shown drum style when it plays something, else a message says why not.
  bool PlayableDrumStyle(TDrumStyleType& d);
  bool WriteMidiFile(const TDrumStyleType& d, const QString& path);
  QString StartFolder() const;

  QWidget& FWindow;
  QWidget& FDragSource;
  const TEditorServices& FServices;
  TMidiFileEditor FEditor;
  std::unique_ptr<QTemporaryDir> FDragFolder;
  QString FLastFolder;
  QPoint FPressPos;
  bool FPressed = false;
};
