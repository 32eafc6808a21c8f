// Velmora drum style editor: the program entry.

#include <QApplication>
#include <exception>

#include "app/AboutDrumStyleEditor.h"
#include "app/EditDrumStyle.h"
#include "app/PlainMessage.h"
#include "app/QtMainThread.h"
#include "midi/SystemDevices.h"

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
  TApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  TQtMainThread mainThread;
  application.MainThread = &mainThread;

  int exitCode = 0;
  {
    TEditDrumStyleForm editDrumStyleForm(SystemMidiDevices());
    TAboutDrumStyleEditorForm aboutForm(&editDrumStyleForm);
    AboutDrumStyleEditorForm = &aboutForm;
    editDrumStyleForm.show();
    exitCode = application.exec();
    AboutDrumStyleEditorForm = nullptr;
  }
  application.MainThread = nullptr;
  return exitCode;
}
