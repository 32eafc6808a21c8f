#pragma once
// Ctrl+Shift+E: the drum style the controls show, out as a WAV file that a
// DAW can loop: a number of bars asked for, at the tempo field's tempo,
// through the built-in synthesizer's sound font, exactly that many bars
// long with the sound that rings past the last bar folded onto the start. A
// progress bar shows when it takes longer than half a second; anything that
// goes wrong is said in one message box.

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "styles/StyleTypes.h"

class QWidget;
class TEditorServices;
struct TSynthContext;

// What the export needs of the editor.
struct TAudioExportEditor {
  std::function<TDrumStyleType()> ReadDrumStyle;  // the drum style the controls show
  std::function<int()> Tempo;                     // the tempo field's value
  std::function<std::string()> SoundFont;         // the font played now ("" = the default)
  // What the synthesizers share, or nullptr for a context of the export's own.
  TSynthContext* Context = nullptr;
  // The files the editor reads, which the export refuses to write over;
  // unset: none.
  std::function<std::vector<std::filesystem::path>()> Inputs;
};

class TAudioExport : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultBars = 4;
  // 64 bars at 30 BPM are 8.5 minutes, 130 MB of audio: a loop, not a song.
  static constexpr int kMaxBars = 64;

  // window: the editor, whose shortcut this is; services: the dialog and boxes.
  TAudioExport(QWidget& window, const TEditorServices& services, TAudioExportEditor editor);
  ~TAudioExport() override;

  void ExportAudioFile();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Export();
  // Renders and writes; false, after the message, when that fails.
  bool WriteAudioFile(const TDrumStyleType& d, int bars, const QString& path);

  QWidget& FWindow;
  const TEditorServices& FServices;
  TAudioExportEditor FEditor;
  std::unique_ptr<TSynthContext> FOwnContext;
  QString FLastFolder;
  int FLastBars = kDefaultBars;
  // The dialogs and the progress bar run events: the keys again meanwhile
  // start no second export.
  bool FExporting = false;
};
