#include "app/DeviceChoice.h"

#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "app/Audition.h"
#include "app/EditorServices.h"
#include "app/MidiInputChoice.h"
#include "app/SoundFontSetting.h"
#include "midi/MidiOut.h"
#include "synth/SoundFont.h"
#include "synth/SynthDevice.h"

TDeviceChoice::TDeviceChoice(QWidget& window, QComboBox& deviceList, TMidiOut& output,
                             TMidiDeviceLayer& devices, TSynthDevice* synth, TAudition& audition,
                             TEditorServices& services, TMidiInputChoice& inputChoice)
    : FWindow(window),
      FDeviceList(deviceList),
      FOutput(output),
      FDevices(devices),
      FSynth(synth),
      FAudition(audition),
      FServices(services),
      FInputChoice(inputChoice) {
  // The sound font is picked where the synthesizer is, and what sounds is
  // switched where the output is chosen, without controls of their own.
  FDeviceList.setContextMenuPolicy(Qt::CustomContextMenu);
}

void TDeviceChoice::ListDevices() {
  FDeviceList.addItem(QStringLiteral("Midi Mapper"));
  const int deviceCount = FDevices.DeviceCount();
  for (int d = 0; d < deviceCount; ++d) {
    std::string name;
    if (FDevices.DeviceName(d, name) != kMidiOk) name.clear();
    FDeviceList.addItem(QString::fromStdString(name));
  }
  FDeviceList.setCurrentIndex(0);
  DeviceChange();
}

TDeviceChoice::~TDeviceChoice() {
  if (FFontLoader.joinable()) FFontLoader.join();
}

void TDeviceChoice::DeviceChange() {
  FOutput.SetDevID(FDeviceList.currentIndex() - 1);
  // Only the last change is reported: the ones before it are superseded.
  FChangeReportOwed = true;
  FOpening = true;
  ShowBusy();
}

void TDeviceChoice::ShowBusy() {
  if (FOpening || FFontLoading)
    FDeviceList.setCursor(Qt::BusyCursor);
  else
    FDeviceList.unsetCursor();
}

void TDeviceChoice::ReportOpenError() {
  if (FOutput.Selecting()) {
    FShowReportOwed = true;
    return;
  }
  const std::string error = FOutput.OpenErrorText();
  if (!error.empty()) FServices.ShowMessage(&FWindow, QString::fromStdString(error));
}

void TDeviceChoice::DeviceReady() {
  FOpening = false;
  ShowBusy();
  // Cleared first: a message box runs the event loop, which may report again.
  const int owed = (FChangeReportOwed ? 1 : 0) + (FShowReportOwed ? 1 : 0);
  FChangeReportOwed = false;
  FShowReportOwed = false;
  for (int box = 0; box < owed; ++box) ReportOpenError();
}

void TDeviceChoice::SoundFontMenu(const QPoint& globalPos) {
  QMenu menu(&FWindow);
  menu.setObjectName(QStringLiteral("SoundFontMenu"));
  QAction* other = nullptr;
  if (FSynth != nullptr && FSynth->DeviceCount() != 0) {
    std::error_code ec;
    const std::string current =
        std::filesystem::weakly_canonical(FSynth->SoundFontPath(), ec).string();
    for (const std::string& candidate : SoundFontCandidates()) {
      const QString path = QString::fromStdString(candidate);
      QAction* action = menu.addAction(QFileInfo(path).fileName());
      action->setData(path);
      action->setToolTip(path);
      action->setCheckable(true);
      action->setChecked(candidate == current);
    }
    menu.addSeparator();
    other = menu.addAction(QStringLiteral("其他音色库文件…"));
    menu.addSeparator();
  }
  QAction* audition = menu.addAction(QStringLiteral("试听"));
  audition->setObjectName(QStringLiteral("AuditionAction"));
  audition->setToolTip(QStringLiteral("选择鼓或打开一个节拍时播放一次"));
  audition->setCheckable(true);
  audition->setChecked(FAudition.Enabled());
  for (QAction* action : FMenuActions) menu.addAction(action);
  menu.addSeparator();
  FInputChoice.AddMenu(menu);
  menu.setToolTipsVisible(true);
  QAction* chosen = menu.exec(globalPos);
  if (chosen == nullptr || FInputChoice.Chosen(chosen)) return;
  // Toggled, and so acted on, already.
  if (std::find(FMenuActions.begin(), FMenuActions.end(), chosen) != FMenuActions.end()) return;
  if (chosen == audition) {
    FAudition.SetEnabled(audition->isChecked());
    return;
  }
  if (chosen != other) {
    ChooseSoundFont(chosen->data().toString());
    return;
  }
  const QString file =
      FServices.ChooseOpenFile(&FWindow, QStringLiteral("选择音色库文件"),
                               QFileInfo(QString::fromStdString(FSynth->SoundFontPath())).path(),
                               QStringLiteral("音色库 (*.sf2 *.sf3)"));
  if (!file.isEmpty()) ChooseSoundFont(file);
}

void TDeviceChoice::AddMenuAction(QAction& action) { FMenuActions.push_back(&action); }

void TDeviceChoice::SoundFontMenuUnderList() {
  SoundFontMenu(FDeviceList.mapToGlobal(QPoint(0, FDeviceList.height())));
}

void TDeviceChoice::ChooseSoundFont(const QString& path) {
  if (FSynth == nullptr) return;
  if (FFontLoading) {
    FNextFont = path;
    return;
  }
  LoadSoundFont(path);
}

// A large font takes a second to read: the window answers meanwhile, and the
// device plays the old font until the new one takes over.
void TDeviceChoice::LoadSoundFont(const QString& file) {
  FFontLoading = true;
  ShowBusy();
  // The last reader has posted its result, so it has ended or is ending.
  if (FFontLoader.joinable()) FFontLoader.join();
  FFontLoader = std::thread([this, file, path = file.toStdString()] {
    std::string reason;
    const bool loaded = FSynth->SetSoundFont(path, reason);
    // Run by the window's event loop; the window outlives this object's
    // reader, which its destructor joins.
    QMetaObject::invokeMethod(
        &FWindow, [this, file, loaded, reason] { SoundFontLoaded(file, loaded, reason); },
        Qt::QueuedConnection);
  });
}

void TDeviceChoice::SoundFontLoaded(const QString& path, bool loaded, const std::string& reason) {
  FFontLoading = false;
  if (loaded) {
    std::string name;
    if (FSynth->DeviceName(0, name) == kMidiOk)
      FDeviceList.setItemText(1, QString::fromStdString(name));
    SaveSoundFont(FServices.Settings(), path);
    // The synthesizer starts over from power-on: the output is set up again
    // as when the device is chosen anew, so a test playing goes on in the new sounds.
    if (FDeviceList.currentIndex() <= 1) DeviceChange();
  }
  if (!FNextFont.isEmpty())
    LoadSoundFont(std::exchange(FNextFont, QString()));
  else
    ShowBusy();
  // Last: a message box runs the event loop, which may bring the next result.
  if (!loaded) {
    FServices.ShowMessage(
        &FWindow,
        QStringLiteral("无法载入音色库 %1：%2").arg(path, QString::fromStdString(reason)));
  }
}
