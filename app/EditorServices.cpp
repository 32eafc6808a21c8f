/*
 * Each service calls a hook when one is set and the real toolkit call otherwise; the setters move
 * a hook in, and an empty hook brings the real call back. The settings object is made on first use
 * and owned here.
 */
#include "app/EditorServices.h"

#include <QAccessible>
#include <QDrag>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <QToolTip>
#include <QWidget>
#include <utility>

#include "app/MessageBoxPlacement.h"
#include "app/PlainMessage.h"

TEditorServices::TEditorServices() = default;

TEditorServices::~TEditorServices() = default;

void TEditorServices::ShowMessage(QWidget* parent, const QString& text) const {
  const QString caption = QString::fromUtf8(kApplicationTitle);
  // A hook gets the title caption and the text and replaces the modal box entirely.
  if (FMessageBox) {
    FMessageBox(caption, text);
    return;
  }
  // The texts of the MIDI output component break lines with a bare CR.
  QString shown = text;
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  TPlacedMessageBox box(QMessageBox::NoIcon, caption, shown, QMessageBox::Ok, parent);
  // Plain text, so any markup-like characters in a message are shown as typed.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void TEditorServices::ShowNote(QWidget* parent, const QString& text) const {
  if (FNotes) {
    FNotes(text);
    return;
  }
  // The note stays up five seconds unless another tooltip replaces it.
  constexpr int kNoteMs = 5000;
  // Over the pattern rows, whatever the hint switch says: it is no hint.
  const QPoint at = parent->mapToGlobal(QPoint(parent->width() / 4, parent->height() / 2));
  QToolTip::showText(at, text, parent, QRect(), kNoteMs);
}

QString TEditorServices::ChooseOpenFile(QWidget* parent, const QString& caption,
                                        const QString& folder, const QString& filter) const {
  if (FFileDialogs) return FFileDialogs({TFileDialogRequest::fdOpen, caption, folder, filter});
  return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString TEditorServices::ChooseSaveFile(QWidget* parent, const QString& caption,
                                        const QString& path, const QString& filter) const {
  if (FFileDialogs) return FFileDialogs({TFileDialogRequest::fdSave, caption, path, filter});
  return QFileDialog::getSaveFileName(parent, caption, path, filter);
}

Qt::DropAction TEditorServices::StartDrag(QDrag& drag, Qt::DropActions actions) const {
  // The hook gets only the drag; the allowed actions go only to QDrag::exec.
  if (FStartDrag) return FStartDrag(drag);
  return drag.exec(actions);
}

void TEditorServices::SendAccessibleEvent(QAccessibleEvent& event) const {
  // The toolkit gets the event before the watcher does.
  QAccessible::updateAccessibility(&event);
  if (FAccessibleEventWatcher) FAccessibleEventWatcher(event);
}

// Made once on the first call; every later call returns the same object until this service is
// destroyed.
QSettings& TEditorServices::Settings() {
  if (!FSettings)
    FSettings =
        std::make_unique<QSettings>(QStringLiteral("velmora"), QStringLiteral("drum-editor"));
  return *FSettings;
}

void TEditorServices::SetMessageBox(TPlainMessageHook messageBox) {
  FMessageBox = std::move(messageBox);
}

void TEditorServices::SetNotes(TNoteHook notes) { FNotes = std::move(notes); }

void TEditorServices::SetFileDialogs(TFileDialogHook fileDialogs) {
  FFileDialogs = std::move(fileDialogs);
}

void TEditorServices::SetStartDrag(TStartDragHook startDrag) { FStartDrag = std::move(startDrag); }

void TEditorServices::SetAccessibleEventWatcher(TAccessibleEventWatcher watcher) {
  FAccessibleEventWatcher = std::move(watcher);
}
