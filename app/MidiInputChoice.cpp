#include "app/MidiInputChoice.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <algorithm>
#include <utility>

#include "app/EditorServices.h"
#include "engine/DrumThru.h"

namespace {

const QString kSourceKey = QStringLiteral("midi/inputSource");
// Marks the submenu's entries, with the id of the source each stands for.
constexpr const char* kSourceIdProperty = "velmoraMidiSourceId";

}  // namespace

TMidiInputChoice::TMidiInputChoice(QWidget& window, TMidiInput* input, TMidiOut& output,
                                   TEditorServices& services, TPlayedInEvent playedIn)
    : FWindow(window),
      FInput(input),
      FServices(services),
      FPlayedIn(std::move(playedIn)),
      FThru(std::make_unique<TDrumThru>(output)),
      FLink(std::make_shared<TLink>()) {
  FLink->Choice = this;
  if (FInput == nullptr) return;
  // The events hold the link, not this object: the input outlives the window.
  FInput->OnNoteOn = [link = FLink](int note, int velocity, TMidiTime time) {
    std::lock_guard lock(link->Mutex);
    TMidiInputChoice* choice = link->Choice;
    if (choice == nullptr) return;
    choice->FThru->Strike(note, velocity, time);
    if (choice->FPlayedIn) choice->FPlayedIn(note, velocity, time);
  };
  FInput->OnSourcesChanged = [link = FLink] {
    std::lock_guard lock(link->Mutex);
    TMidiInputChoice* choice = link->Choice;
    if (choice == nullptr) return;
    // Dropped with the choice, should it go before the call runs.
    QMetaObject::invokeMethod(
        choice, [choice] { choice->SourcesChanged(); }, Qt::QueuedConnection);
  };
}

TMidiInputChoice::~TMidiInputChoice() {
  {
    std::lock_guard lock(FLink->Mutex);
    FLink->Choice = nullptr;
  }
  // Its note-offs still owed go out now.
  FThru.reset();
}

void TMidiInputChoice::Start() {
  if (FStarted || FInput == nullptr) return;
  FStarted = true;
  // An input that cannot run (no back end on this machine) is none.
  FRunning = FInput->Start();
  if (FRunning) SourcesChanged();
}

void TMidiInputChoice::SourcesChanged() {
  FSources = FInput->Sources();
  // The kept source, when it is there and not listened to yet: at start, or
  // once it is plugged in.
  const std::string kept = FServices.Settings().value(kSourceKey).toString().toStdString();
  if (kept.empty()) return;
  const bool listed = std::any_of(FSources.begin(), FSources.end(),
                                  [&](const TMidiSource& source) { return source.Id == kept; });
  if (listed && FInput->Connected() != kept) FInput->Connect(kept);
}

void TMidiInputChoice::AddMenu(QMenu& menu) {
  QMenu* sources = menu.addMenu(QStringLiteral("MIDI输入"));
  sources->setObjectName(QStringLiteral("MidiInputMenu"));
  sources->setToolTipsVisible(true);
  const std::string connected = FInput != nullptr ? FInput->Connected() : std::string();
  QAction* none = sources->addAction(QStringLiteral("无"));
  none->setCheckable(true);
  none->setChecked(connected.empty());
  none->setEnabled(FInput != nullptr && (FRunning || !FStarted));
  none->setProperty(kSourceIdProperty, QString());
  for (const TMidiSource& source : FSources) {
    QAction* action = sources->addAction(QString::fromStdString(source.Name));
    action->setToolTip(QString::fromStdString(source.Id));
    action->setCheckable(true);
    action->setChecked(source.Id == connected);
    action->setProperty(kSourceIdProperty, QString::fromStdString(source.Id));
  }
}

bool TMidiInputChoice::Chosen(QAction* action) {
  const QVariant id = action->property(kSourceIdProperty);
  if (!id.isValid()) return false;
  Choose(id.toString().toStdString());
  return true;
}

void TMidiInputChoice::Choose(const std::string& id) {
  if (FInput == nullptr || (FStarted && !FRunning)) return;
  const bool connected = FInput->Connect(id);
  QSettings& settings = FServices.Settings();
  settings.setValue(kSourceKey, QString::fromStdString(connected ? id : std::string()));
  settings.sync();
  if (connected) return;
  const auto source = std::find_if(FSources.begin(), FSources.end(),
                                   [&](const TMidiSource& s) { return s.Id == id; });
  const std::string name = source != FSources.end() ? source->Name : id;
  FServices.ShowMessage(&FWindow,
                        QStringLiteral("无法连接MIDI输入 %1").arg(QString::fromStdString(name)));
}
