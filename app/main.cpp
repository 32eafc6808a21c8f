// Velmora drum style editor: the program entry.

#include <QApplication>
#include <QTextStream>
#include <cstdio>
#include <exception>

#include "app/AboutDrumStyleEditor.h"
#include "app/ApplicationIcon.h"
#include "app/CommandLine.h"
#include "app/EditDrumStyle.h"
#include "app/EditorServices.h"
#include "app/LatencySetting.h"
#include "app/PlainMessage.h"
#include "app/QtMainThread.h"
#include "app/SelfCheck.h"
#include "app/SoundFontSetting.h"
#include "devices/SystemDevices.h"
#include "devices/SystemMidiInput.h"
#include "styles/DataFolders.h"
#include "styles/ProgramFolder.h"
#include "synth/SynthContext.h"
#include "synth/SynthDevice.h"

namespace {

// The application object with the standard exception handler: an exception
// that escapes a handler is reported and the event loop carries on.
class TApplication : public QApplication {
 public:
  using QApplication::QApplication;
  TMainThread* MainThread = nullptr;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      if (MainThread != nullptr) MainThread->HandleException(std::current_exception());
      return false;
    }
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  const TCommandLine commandLine = ParseCommandLine(ArgumentsOf(argc, argv));
  if (commandLine.Action == caExit) {
    std::fputs(commandLine.Output.toLocal8Bit().constData(), stdout);
    std::fputs(commandLine.Error.toLocal8Bit().constData(), stderr);
    return commandLine.ExitStatus;
  }
  const TDataFolders folders =
      ResolveDataFolders(GatherDataFolderFacts(ProgramFolder(), commandLine.DataDir.toStdString()));
  // The self-check opens no window, so it needs no display either.
  if (commandLine.Action == caSelfCheck && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }

  // Qt sees only the program name: every option has been read above.
  int qtArgc = 1;
  TApplication application(qtArgc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  QApplication::setWindowIcon(ApplicationIcon());
  QGuiApplication::setDesktopFileName(QStringLiteral(VELMORA_APP_ID));
  // The real message boxes, dialogs and settings: made before, and let go
  // after, everything that uses them.
  TEditorServices services;
  if (commandLine.Action == caSelfCheck) {
    QTextStream out(stdout);
    return RunSelfCheck(out, folders, services.Settings()) ? 0 : 1;
  }
  // Opened by the window once it is up.
  TSystemMidiInput midiInput;
  TQtMainThread mainThread(services);
  application.MainThread = &mainThread;
  QString unusableSoundFont;
  const std::string soundFont = StartSoundFont(services.Settings(), unusableSoundFont);
  if (!unusableSoundFont.isEmpty()) {
    std::fprintf(stderr, "sound font setting %s not used: the default is played\n",
                 unusableSoundFont.toLocal8Bit().constData());
  }

  // Made in the order they are needed and let go in the reverse: the window
  // (with the engine and the MIDI output it owns) before the devices, the
  // devices before what every synthesizer shares.
  TSynthContext synthContext;
  TSystemDevices systemDevices(synthContext, soundFont, StartLatency(services.Settings()));
  // What the sound holds at is kept as it grows, so a killed editor's next
  // start begins there too.
  if (TSynthDevice* synth = systemDevices.Synth())
    KeepLatencyAsItGrows(*synth, mainThread, services.Settings());
  int exitCode = 0;
  {
    TEditDrumStyleForm editDrumStyleForm(TEditorSetup{services, systemDevices.Devices(),
                                                      systemDevices.Synth(), &mainThread, folders,
                                                      &midiInput});
    TAboutDrumStyleEditorForm aboutForm(&editDrumStyleForm);
    editDrumStyleForm.SetAboutForm(&aboutForm);
    editDrumStyleForm.show();
    exitCode = application.exec();
  }
  // What the sound held at on this machine, for the next start, should the
  // last step's save not have run before the event loop ended.
  if (const TSynthDevice* synth = systemDevices.Synth();
      synth != nullptr && synth->Latency() != StartLatency(services.Settings())) {
    SaveLatency(services.Settings(), synth->Latency());
  }
  application.MainThread = nullptr;
  return exitCode;
}
