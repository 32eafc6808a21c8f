#include "app/MidiFileActions.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QShortcut>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include "app/EditorServices.h"
#include "engine/DrumStyleMidiFile.h"
#include "midifile/MidiFileImport.h"
#include "styles/OutputFile.h"

namespace {

const QKeySequence kExportKeys(Qt::CTRL | Qt::Key_E);
const QKeySequence kImportKeys(Qt::CTRL | Qt::Key_I);

QString MidiFilter() { return QStringLiteral("MIDI文件 (*.mid *.midi *.MID *.MIDI)"); }

// The first local MIDI file among the dropped URLs, "" when none.
QString DroppedMidiFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return {};
  // Remote URLs are skipped, and the suffix is lowercased, so both Beat.MID and beat.midi match.
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString suffix = QFileInfo(url.toLocalFile()).suffix().toLower();
    if (suffix == QLatin1String("mid") || suffix == QLatin1String("midi")) return url.toLocalFile();
  }
  return {};
}

bool IsShortcut(QEvent* event) {
  // Only called for ShortcutOverride, which arrives as a QKeyEvent, so the cast holds; the
  // compared combination includes the modifiers.
  const auto* key = static_cast<QKeyEvent*>(event);
  const QKeySequence pressed(key->keyCombination());
  return pressed == kExportKeys || pressed == kImportKeys;
}

}  // namespace

QString OwnFileReason(const QString& path, const std::vector<std::filesystem::path>& inputs) {
  // The path is compared in the file system's encoding; a nullptr result means it names none of
  // the inputs.
  const std::filesystem::path* in = InputNamedBy(QFile::encodeName(path).toStdString(), inputs);
  if (in == nullptr) return {};
  return QStringLiteral("这是编辑器正在使用的文件（") + QFile::decodeName(in->c_str()) +
         QStringLiteral("），不能覆盖。");
}

QString MidiFileNameOf(const TDrumStyleType& d) {
  QString name = QString::fromStdString(d.Name.Utf8());
  for (QChar& c : name) {
    // Control characters, DEL and the characters file systems refuse in names become '-', so a
    // description "A:B" exports as A-B.mid.
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || QStringLiteral("/\\:*?\"<>|").contains(c))
      c = QLatin1Char('-');
  }
  // Leading dots hide a file; trailing ones and spaces some systems drop.
  while (!name.isEmpty() && (name.front() == QLatin1Char('.') || name.front().isSpace()))
    name.remove(0, 1);
  while (!name.isEmpty() && (name.back() == QLatin1Char('.') || name.back().isSpace()))
    name.chop(1);
  // A description made only of dots and spaces, such as " . ", ends up empty here and gets the
  // fixed default name.
  if (name.isEmpty()) name = QStringLiteral("鼓点");
  return name + QStringLiteral(".mid");
}

TMidiFileActions::TMidiFileActions(QWidget& window, QWidget& dragSource,
                                   const TEditorServices& services, TMidiFileEditor editor)
    : QObject(&window),
      FWindow(window),
      FDragSource(dragSource),
      FServices(services),
      FEditor(std::move(editor)) {
  auto* exportKeys = new QShortcut(kExportKeys, &window, [this] { ExportMidiFile(); });
  exportKeys->setObjectName(QStringLiteral("ExportMidiShortcut"));
  auto* importKeys = new QShortcut(kImportKeys, &window, [this] { ImportMidiFile(); });
  importKeys->setObjectName(QStringLiteral("ImportMidiShortcut"));

  // Drops anywhere on the window; a control that takes drops of its own (the
  // description's text field) still hands a MIDI file to the import. The
  // shortcuts win over a control's own use of the keys (Ctrl+E moves to the
  // end of a text field).
  window.setAcceptDrops(true);
  window.installEventFilter(this);
  // The filter goes on the window and on every child that exists at construction, because a
  // control that takes drops or shortcut keys itself would otherwise handle them before the window
  // does.
  for (QWidget* child : window.findChildren<QWidget*>()) child->installEventFilter(this);
  FDragSource.setCursor(Qt::OpenHandCursor);
}

TMidiFileActions::~TMidiFileActions() = default;

// ------------------------------------------------------------------ export

bool TMidiFileActions::PlayableDrumStyle(TDrumStyleType& d) {
  d = FEditor.ReadDrumStyle();
  // Zero beats means no time signature; the caller gets false, and the message has already been
  // shown.
  if (d.Beats != 0) return true;
  FServices.ShowMessage(&FWindow, QStringLiteral("该鼓点没有拍号，没有可导出的节奏。"));
  return false;
}

bool TMidiFileActions::WriteMidiFile(const TDrumStyleType& d, const QString& path) {
  // An unset Inputs callback counts as no inputs, so no path is refused.
  QString reason =
      OwnFileReason(path, FEditor.Inputs ? FEditor.Inputs() : std::vector<std::filesystem::path>{});
  // A non-empty reason from either the refusal or the writer takes the same error path below.
  if (reason.isEmpty()) {
    reason = QString::fromStdString(
        WriteDrumStyleMidiFile(d, FEditor.Tempo(), 1, QFile::encodeName(path).toStdString()));
  }
  if (reason.isEmpty()) return true;
  FServices.ShowMessage(&FWindow, QStringLiteral("导出MIDI文件时出现错误：\n") + path +
                                      QStringLiteral("\n原因：") + reason);
  return false;
}

QString TMidiFileActions::StartFolder() const {
  // The home folder is used until a file has been chosen once.
  return FLastFolder.isEmpty() ? QDir::homePath() : FLastFolder;
}

void TMidiFileActions::ExportMidiFile() {
  TDrumStyleType d;
  if (!PlayableDrumStyle(d)) return;
  QString path =
      FServices.ChooseSaveFile(&FWindow, QStringLiteral("导出MIDI文件"),
                               QDir(StartFolder()).filePath(MidiFileNameOf(d)), MidiFilter());
  if (path.isEmpty()) return;
  // A name typed without a suffix gets .mid; a name with any other suffix is kept as typed.
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".mid");
  // The folder is remembered before the write, so it is kept even when the write fails.
  FLastFolder = QFileInfo(path).absolutePath();
  WriteMidiFile(d, path);
}

void TMidiFileActions::StartDrumStyleDrag() {
  TDrumStyleType d;
  if (!PlayableDrumStyle(d)) return;
  // The temporary folder is made on the first drag and reused after that; it goes away when this
  // object and its QTemporaryDir are destroyed.
  if (!FDragFolder) {
    FDragFolder = std::make_unique<QTemporaryDir>(
        QDir::temp().filePath(QStringLiteral("velmora-drag-XXXXXX")));
    if (!FDragFolder->isValid()) {
      const QString reason = FDragFolder->errorString();
      // Reset on failure so that the next drag tries to create the folder again.
      FDragFolder.reset();
      FServices.ShowMessage(&FWindow, QStringLiteral("无法建立临时文件夹：") + reason);
      return;
    }
  }
  const QString path = QDir(FDragFolder->path()).filePath(MidiFileNameOf(d));
  if (!WriteMidiFile(d, path)) return;
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(path)});
  auto* drag = new QDrag(&FDragSource);
  drag->setMimeData(data);
  // The drag picture is the drag source as it looks now, held at the press point so it does not
  // jump under the cursor.
  drag->setPixmap(FDragSource.grab());
  drag->setHotSpot(FPressPos);
  // The file stays until the window closes: a receiver may copy it after the drop.
  FServices.StartDrag(*drag, Qt::CopyAction);
  drag->deleteLater();
}

// ------------------------------------------------------------------ import

void TMidiFileActions::ImportMidiFile() {
  const QString path = FServices.ChooseOpenFile(&FWindow, QStringLiteral("导入MIDI文件"),
                                                StartFolder(), MidiFilter());
  if (path.isEmpty()) return;
  // The folder is remembered before importing, so even a refused file sets where the next dialog
  // opens.
  FLastFolder = QFileInfo(path).absolutePath();
  ImportMidiFileFrom(path);
}

bool TMidiFileActions::ImportMidiFileFrom(const QString& path) {
  // The scope operator selects the free import function, not this member of the same name.
  const TMidiImportResult imported = ::ImportMidiFile(QFile::encodeName(path).toStdString());
  if (!imported.Ok()) {
    FServices.ShowMessage(&FWindow, QStringLiteral("无法导入MIDI文件：\n") + path +
                                        QStringLiteral("\n原因：") +
                                        QString::fromStdString(imported.Reason));
    return false;
  }
  // The style is replaced only on success; a refused file leaves the edited style untouched.
  FEditor.ReplaceDrumStyle(imported.DrumStyle);
  // A non-empty Dropped text is shown as a second message after the replace.
  if (!imported.Dropped.empty())
    FServices.ShowMessage(&FWindow, QString::fromStdString(imported.Dropped));
  return true;
}

// ------------------------------------------------------------------ events

bool TMidiFileActions::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Not accepted, so the key goes to the shortcut, not to the control.
      if (IsShortcut(event)) {
        event->ignore();
        // Returning true also keeps the control itself from seeing the override and accepting it.
        return true;
      }
      break;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drop = static_cast<QDropEvent*>(event);
      // Our own drag (from the beat counter) is not taken back.
      if (drop->source() != nullptr || DroppedMidiFile(drop->mimeData()).isEmpty()) break;
      // Accepting DragEnter and every DragMove lets a drop land on whatever control is under the
      // cursor; drags that carry no MIDI file fall through to the control's own handling.
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QString path = DroppedMidiFile(drop->mimeData());
      // This is the same test as for DragEnter; a drop that is not taken goes on to the target's
      // own handler.
      if (drop->source() != nullptr || path.isEmpty()) break;
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      // After the drop has returned, so the dragging program is not held by a message box.
      QMetaObject::invokeMethod(
          this, [this, path] { ImportMidiFileFrom(path); }, Qt::QueuedConnection);
      return true;
    }
    case QEvent::MouseButtonPress:
      // Press, move and release are tracked only on the drag source; events for other watched
      // widgets pass through.
      if (watched != &FDragSource) break;
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        FPressed = true;
        FPressPos = static_cast<QMouseEvent*>(event)->position().toPoint();
        // The left press is consumed, so the drag source's own press handling does not run.
        return true;
      }
      break;
    case QEvent::MouseMove: {
      if (watched != &FDragSource || !FPressed) break;
      const auto* mouse = static_cast<QMouseEvent*>(event);
      // A move without the left button held ends the pending press, so a later move cannot start a
      // drag from it.
      if ((mouse->buttons() & Qt::LeftButton) == 0) {
        FPressed = false;
        break;
      }
      // A drag starts only after the pointer has moved the platform drag distance, measured as a
      // Manhattan length: with a distance of 10, moving 6 right and 5 down (11) starts it, while 6
      // and 3 (9) does not.
      if ((mouse->position().toPoint() - FPressPos).manhattanLength() <
          QApplication::startDragDistance())
        break;
      // Cleared first, so moves during or after the drag do not start another one.
      FPressed = false;
      StartDrumStyleDrag();
      return true;
    }
    case QEvent::MouseButtonRelease:
      // The release is not consumed; it only ends the pending press.
      if (watched == &FDragSource) FPressed = false;
      break;
    default:
      break;
  }
  // Everything not taken above goes on to the watched object as usual.
  return QObject::eventFilter(watched, event);
}
