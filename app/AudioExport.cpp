#include "app/AudioExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QShortcut>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "app/EditorServices.h"
#include "app/MidiFileActions.h"
#include "render/DrumStyleLoop.h"
#include "styles/RecordFile.h"
#include "synth/SynthContext.h"
#include "synth/WavFile.h"

namespace {

const QKeySequence kExportAudioKeys(Qt::CTRL | Qt::SHIFT | Qt::Key_E);

QString WavFilter() { return QStringLiteral("WAV音频文件 (*.wav *.WAV)"); }

// The MIDI export's name for the drum style, as a WAV file.
QString AudioFileNameOf(const TDrumStyleType& d) {
  QString name = MidiFileNameOf(d);
  name.chop(QStringLiteral(".mid").size());
  return name + QStringLiteral(".wav");
}

}  // namespace

TAudioExport::TAudioExport(QWidget& window, const TEditorServices& services,
                           TAudioExportEditor editor)
    : QObject(&window), FWindow(window), FServices(services), FEditor(std::move(editor)) {
  auto* keys = new QShortcut(kExportAudioKeys, &window, [this] { ExportAudioFile(); });
  keys->setObjectName(QStringLiteral("ExportAudioShortcut"));
  // The shortcut wins over a control's own use of the keys (Ctrl+Shift+E
  // selects to the end of a text field).
  window.installEventFilter(this);
  for (QWidget* child : window.findChildren<QWidget*>()) child->installEventFilter(this);
}

TAudioExport::~TAudioExport() = default;

bool TAudioExport::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride &&
      QKeySequence(static_cast<QKeyEvent*>(event)->keyCombination()) == kExportAudioKeys) {
    // Not accepted, so the key goes to the shortcut, not to the control.
    event->ignore();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void TAudioExport::ExportAudioFile() {
  if (FExporting) return;
  FExporting = true;
  const auto done = qScopeGuard([this] { FExporting = false; });
  Export();
}

void TAudioExport::Export() {
  const TDrumStyleType d = FEditor.ReadDrumStyle();
  if (d.Beats == 0) {
    FServices.ShowMessage(&FWindow, QStringLiteral("该鼓点没有拍号，没有可导出的节奏。"));
    return;
  }
  bool ok = false;
  const int bars = QInputDialog::getInt(&FWindow, QStringLiteral("导出音频"),
                                        QStringLiteral("小节数："), FLastBars, 1, kMaxBars, 1, &ok);
  if (!ok) return;
  FLastBars = bars;
  const QString folder = FLastFolder.isEmpty() ? QDir::homePath() : FLastFolder;
  QString path = FServices.ChooseSaveFile(&FWindow, QStringLiteral("导出音频文件"),
                                          QDir(folder).filePath(AudioFileNameOf(d)), WavFilter());
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".wav");
  FLastFolder = QFileInfo(path).absolutePath();
  WriteAudioFile(d, bars, path);
}

bool TAudioExport::WriteAudioFile(const TDrumStyleType& d, int bars, const QString& path) {
  auto fail = [this, &path](const QString& reason) {
    FServices.ShowMessage(&FWindow, QStringLiteral("导出音频文件时出现错误：\n") + path +
                                        QStringLiteral("\n原因：") + reason);
    return false;
  };
  // Refused before the render: nothing is made for a file never written.
  const QString own =
      OwnFileReason(path, FEditor.Inputs ? FEditor.Inputs() : std::vector<std::filesystem::path>{});
  if (!own.isEmpty()) return fail(own);
  TSynthContext* context = FEditor.Context;
  if (context == nullptr) {
    if (!FOwnContext) FOwnContext = std::make_unique<TSynthContext>();
    context = FOwnContext.get();
  }
  QProgressDialog progress(QStringLiteral("正在导出音频…"), QStringLiteral("取消"), 0, 1000,
                           &FWindow);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(500);
  progress.setAutoReset(false);
  const TDrumStyleLoop loop = RenderDrumStyleLoop(
      *context, FEditor.SoundFont(), d, FEditor.Tempo(), bars,
      [&progress](std::int64_t done, std::int64_t total) {
        const int value = static_cast<int>(done * 1000 / std::max<std::int64_t>(total, 1));
        // The dialog shows itself, and takes the events of a cancel, here.
        if (value != progress.value()) progress.setValue(value);
        return !progress.wasCanceled();
      });
  progress.close();
  if (!loop.Error.empty()) return fail(QString::fromStdString(loop.Error));
  if (loop.Frames.empty()) return false;  // cancelled: nothing is written
  // At most 64 bars: rendered in memory, written through the program's one
  // way out for files.
  const std::string bytes = WavFileBytes(loop.Frames, 2, loop.SampleRate);
  const std::string reason =
      WriteWholeFile(QFile::encodeName(path).toStdString(), bytes.data(), bytes.size());
  if (!reason.empty()) return fail(QString::fromStdString(reason));
  return true;
}
