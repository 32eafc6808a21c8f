/*
 * Sets up and tears down one editor window for a test, with helpers that drive the window as a
 * user would. TEditorFixture owns a temporary data folder, points the settings elsewhere, and
 * records message boxes and notes through its services. Build makes the window, Create also shows
 * it and waits for its device to open, and CreateActive first writes the drum style file. The
 * destructor drops the window first and puts back a data folder that was moved away.
 */
#include "AppTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <iterator>

#include "app/EditorControls.h"
#include "app/QtMainThread.h"
#include "styles/DrumStyleFile.h"
#include "styles/PatternText.h"
#include "styles/ProgramFolder.h"

// FolderPath is taken from Dir, which is declared before it and so already exists.
TEditorFixture::TEditorFixture(std::vector<std::string> deviceNames)
    : Devices(std::move(deviceNames)), FolderPath(Dir.path().toStdString()) {
  // The window's settings (the audition switch among them) go to a folder of
  // the test program's own, not the user's; a test that made one already
  // keeps it. Before the first QSettings, which keeps the folder it finds.
  static QTemporaryDir configDir;
  // The variable is set only when it is not already under the temp folder, so every fixture in one
  // test program shares the first config folder.
  if (!QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")).startsWith(QDir::tempPath()))
    qputenv("XDG_CONFIG_HOME", configDir.path().toUtf8());
  RecordMessages();
  Services.SetNotes([this](const QString& text) { Notes.push_back(text); });
  MainThread = std::make_unique<TQtMainThread>(Services);
}

// The window goes before the main thread it was handed. A folder left moved away is renamed back
// so the temporary directory finds it and removes it.
TEditorFixture::~TEditorFixture() {
  Window.reset();
  std::error_code ec;
  if (!std::filesystem::exists(FolderPath, ec)) MoveFolderBack();
  MainThread.reset();
}

void TEditorFixture::RecordMessages() {
  Services.SetMessageBox([this](const QString& caption, const QString& text) {
    Messages.push_back({caption, text});
  });
}

void TEditorFixture::MoveFolderAway() {
  std::filesystem::rename(FolderPath, FolderPath.string() + ".moved");
}

void TEditorFixture::MoveFolderBack() {
  std::filesystem::rename(FolderPath.string() + ".moved", FolderPath);
}

std::filesystem::path TEditorFixture::DrumStylesFile() const {
  return FolderPath / kDrumStylesFileName;
}

// The header record holds the signature and is otherwise zero-filled; each slot follows as its raw
// bytes.
void TEditorFixture::WriteDrumStyleFile(const std::vector<TDrumStyleType>& leadingSlots) {
  TShortString<128> header{};
  header.Assign(kDrumStyleFileSignature);
  std::ofstream out(DrumStylesFile(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  for (const TDrumStyleType& slot : leadingSlots)
    out.write(reinterpret_cast<const char*>(&slot), sizeof slot);
}

TEditDrumStyleForm& TEditorFixture::Create() { return Create(Devices, nullptr); }

TEditDrumStyleForm& TEditorFixture::CreateActive(const std::vector<TDrumStyleType>& leadingSlots) {
  WriteDrumStyleFile(leadingSlots);
  TEditDrumStyleForm& form = Create();
  form.activateWindow();
  // A window that never becomes active only draws a warning, leaving the test's own checks to
  // fail.
  if (!QTest::qWaitForWindowActive(&form)) qWarning("window not active");
  return form;
}

TEditDrumStyleForm& TEditorFixture::Build(TMidiDeviceLayer& devices, TSynthDevice* synth) {
  // Both data files beside a portable program in the fixture's folder.
  TDataFolders folders;
  folders.DrumStyles = FolderPath;
  folders.AccompStylesSearch = {FolderPath};
  // The window is handed the services, main thread and MidiInput as they stand at this moment.
  Window = std::make_unique<TEditDrumStyleForm>(
      TEditorSetup{Services, devices, synth, MainThread.get(), folders, MidiInput});
  return *Window;
}

TEditDrumStyleForm& TEditorFixture::Create(TMidiDeviceLayer& devices, TSynthDevice* synth) {
  Build(devices, synth);
  Window->show();
  if (!QTest::qWaitForWindowExposed(Window.get())) qWarning("window not exposed");
  QCoreApplication::processEvents();
  // Waits up to 20 s for the device list's busy cursor to go.
  if (!QTest::qWaitFor([this] { return !DeviceOpening(*Window); }, 20000))
    qWarning("device not opened");
  return *Window;
}

// Example: track 0 gets note 36 and volume 9, track 1 note 38 and volume 8. Tracks past the
// patterns keep empty steps but are still enabled when below enabledTracks.
TDrumStyleType MakeDrumStyle(const char* name, int beats, bool twoBars,
                             const std::vector<std::string>& patterns, int enabledTracks) {
  TDrumStyleType style{};
  style.Name.AssignUtf8(name);
  style.Beats = static_cast<std::int8_t>(beats);
  style.TwoBars = twoBars ? 1 : 0;
  for (int t = 0; t < kDrumTrackCount; ++t) {
    TPercussTrackType& track = style.Tracks[t];
    if (t < static_cast<int>(patterns.size())) track = PatternTextToSteps(patterns[t]);
    track.Enabled = t < enabledTracks ? 1 : 0;
    track.Note = static_cast<std::int8_t>(36 + 2 * t);
    track.Volume = static_cast<std::int8_t>(9 - t);
  }
  return style;
}

std::string PatternText(TEditDrumStyleForm& form, int row) {
  return form.Controls().PatternLabels[row]->Text().toStdString();
}

std::string TrackText(const TDrumStyleType& style, int row) {
  return StepsToPatternText(style.Tracks[row], PatternStepCount(style));
}

void ClickPattern(TEditDrumStyleForm& form, int row, int x, Qt::MouseButton button) {
  // Through the window at the label's place, so the press lands on whatever
  // lies there (nothing beyond the label's text).
  TPatternLabel* label = form.Controls().PatternLabels[row];
  // Half the label's height, mapped into window coordinates.
  const QPoint at = label->mapTo(&form, QPoint(x, TPatternLabel::kHeight / 2));
  QTest::mouseClick(&form, button, {}, at);
}

// Polls every 10 ms because the menu's own loop blocks the caller. The timer stops and deletes
// itself at the first visible menu, so pick runs once.
void WhenMenuShows(std::function<void(QMenu&)> pick) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, pick] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr || !menu->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    pick(*menu);
  });
  timer->start();
}

bool DeviceOpening(TEditDrumStyleForm& form) {
  return form.Controls().SelectMidiComboBox->cursor().shape() == Qt::BusyCursor;
}

void ChooseItem(QComboBox* box, int index) {
  box->setCurrentIndex(index);
  // setCurrentIndex alone does not emit activated, which is the signal a user's choice sends.
  emit box->activated(index);
}

std::string ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // An unreadable file yields an empty stream and so an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
