#pragma once
// What the window asks of the world around it: the message box, the file
// dialogs, the start of a drag, the accessibility events and the settings
// kept between runs. The program makes one with the real ones; a test puts
// its doubles in the one it hands the window, so no modal box blocks it.

#include <QString>
#include <Qt>
#include <functional>
#include <memory>

class QAccessibleEvent;
class QDrag;
class QSettings;
class QWidget;

// Shows text under caption; returns when the user has pressed OK.
using TPlainMessageHook = std::function<void(const QString& caption, const QString& text)>;

struct TFileDialogRequest {
  enum TKind { fdOpen, fdSave };
  TKind Kind = fdOpen;
  QString Caption;
  QString Path;    // the folder to start in, or the file name offered
  QString Filter;  // as QFileDialog takes it, e.g. "MIDI文件 (*.mid *.midi)"
};

// The chosen file, "" when the dialog was cancelled.
using TFileDialogHook = std::function<QString(const TFileDialogRequest& request)>;

// Shows a short note beside the window that asks nothing and blocks
// nothing: for what is said while a test plays.
using TNoteHook = std::function<void(const QString& text)>;

// Runs the drag; returns what the receiver did with it.
using TStartDragHook = std::function<Qt::DropAction(QDrag& drag)>;

// Hears each accessibility event the editor raises, after the toolkit has it.
using TAccessibleEventWatcher = std::function<void(QAccessibleEvent& event)>;

class TEditorServices {
 public:
  TEditorServices();
  ~TEditorServices();
  TEditorServices(const TEditorServices&) = delete;
  TEditorServices& operator=(const TEditorServices&) = delete;

  // The program's plain message box: the text, an OK button and the
  // application title as caption, modal over parent.
  void ShowMessage(QWidget* parent, const QString& text) const;
  // A note over parent that goes by itself after a few seconds.
  void ShowNote(QWidget* parent, const QString& text) const;
  QString ChooseOpenFile(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) const;
  // The dialog asks before a file is replaced.
  QString ChooseSaveFile(QWidget* parent, const QString& caption, const QString& path,
                         const QString& filter) const;
  // QDrag::exec runs until the drop, under the pointer's control.
  Qt::DropAction StartDrag(QDrag& drag, Qt::DropActions actions) const;
  // To the toolkit, which passes it on to a screen reader when one listens,
  // and to the watcher (the toolkit delivers nothing without a reader).
  void SendAccessibleEvent(QAccessibleEvent& event) const;
  // What the editor remembers between runs (QSettings: velmora/drum-editor
  // in the user's configuration folder). Made at its first use, so that a
  // test may point the configuration folder elsewhere before.
  QSettings& Settings();

  // Each replaces the real one; an empty one puts the real one back.
  void SetMessageBox(TPlainMessageHook messageBox);
  void SetNotes(TNoteHook notes);
  void SetFileDialogs(TFileDialogHook fileDialogs);
  void SetStartDrag(TStartDragHook startDrag);
  // Installs the watcher (an empty one removes it).
  void SetAccessibleEventWatcher(TAccessibleEventWatcher watcher);

 private:
  TPlainMessageHook FMessageBox;
  TNoteHook FNotes;
  TFileDialogHook FFileDialogs;
  TStartDragHook FStartDrag;
  TAccessibleEventWatcher FAccessibleEventWatcher;
  std::unique_ptr<QSettings> FSettings;
};
