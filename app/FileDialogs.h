#pragma once
// The file dialogs the windows open. Every one goes through here, so tests
// can answer in its place instead of blocking on a modal dialog.

#include <QString>
#include <functional>

class QWidget;

struct TFileDialogRequest {
  enum TKind { fdOpen, fdSave };
  TKind Kind = fdOpen;
  QString Caption;
  QString Path;    // the folder to start in, or the file name offered
  QString Filter;  // as QFileDialog takes it, e.g. "MIDI文件 (*.mid *.midi)"
};

// The chosen file, "" when the dialog was cancelled.
using TFileDialogHook = std::function<QString(const TFileDialogRequest& request)>;

QString ChooseOpenFile(QWidget* parent, const QString& caption, const QString& folder,
                       const QString& filter);
// The dialog asks before a file is replaced.
QString ChooseSaveFile(QWidget* parent, const QString& caption, const QString& path,
                       const QString& filter);

// Replaces the dialogs (an empty hook puts the real ones back); returns the old hook.
TFileDialogHook SetFileDialogHook(TFileDialogHook hook);
