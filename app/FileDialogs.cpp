/*
 * Sends open and save dialogs through one process-wide hook when it is set, and to QFileDialog
 * otherwise.
 */
#include "app/FileDialogs.h"

#include <QFileDialog>

namespace {

// A function-local static made on first use; it stays empty until SetFileDialogHook stores one.
TFileDialogHook& Hook() {
  static TFileDialogHook hook;
  return hook;
}

}  // namespace

QString ChooseOpenFile(QWidget* parent, const QString& caption, const QString& folder,
                       const QString& filter) {
  if (Hook()) return Hook()({TFileDialogRequest::fdOpen, caption, folder, filter});
  return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString ChooseSaveFile(QWidget* parent, const QString& caption, const QString& path,
                       const QString& filter) {
  if (Hook()) return Hook()({TFileDialogRequest::fdSave, caption, path, filter});
  return QFileDialog::getSaveFileName(parent, caption, path, filter);
}

TFileDialogHook SetFileDialogHook(TFileDialogHook hook) {
  // The current hook is moved out before the new one is stored, so the caller gets it back to
  // restore later.
  TFileDialogHook old = std::move(Hook());
  Hook() = std::move(hook);
  return old;
}
