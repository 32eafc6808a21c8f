#pragma once
// The MIDI input in the window: which source it listens to (the MIDI输入
// submenu of the device list's context menu, kept between runs by the
// source's id), and every hit from it heard at once as a drum on the chosen
// output, then handed on to the test player.
//
// The input reports from its own thread: a hit goes straight to the output
// from there; a change of the machine's sources is handed to the window's
// thread, which reads them again and connects the kept source once it is
// there.

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "midi/MidiDevice.h"
#include "midiin/MidiInput.h"

class QAction;
class QMenu;
class QWidget;
class TDrumThru;
class TEditorServices;
class TMidiOut;

using TPlayedInEvent = std::function<void(int note, int velocity, TMidiTime struck)>;

class TMidiInputChoice : public QObject {
  Q_OBJECT

 public:
  // input: nullptr when the machine has none (the submenu then offers "无"
  // alone). playedIn: each hit after it sounds, from the input's thread;
  // it must not wait for the window's thread, which the destructor holds
  // until a hit being handed on is through.
  TMidiInputChoice(QWidget& window, TMidiInput* input, TMidiOut& output,
                   TEditorServices& services, TPlayedInEvent playedIn);
  // No hit or change reaches this object once it returns; the input keeps
  // its source.
  ~TMidiInputChoice() override;
  TMidiInputChoice(const TMidiInputChoice&) = delete;
  TMidiInputChoice& operator=(const TMidiInputChoice&) = delete;

  // Once the window is up: starts the input and connects the kept source
  // when it is there.
  void Start();
  // The sources as last read, on the window's thread.
  const std::vector<TMidiSource>& Sources() const { return FSources; }

  // Adds the MIDI输入 submenu, its entries checked as the input listens now.
  void AddMenu(QMenu& menu);
  // True when action is an entry of that submenu; its source is then chosen.
  bool Chosen(QAction* action);
  // Listens to the source of id ("" for none) and keeps the choice; a
  // source that refuses is named in a message box and leaves none.
  void Choose(const std::string& id);

 private:
  // What the input's thread reaches; cut off by the destructor.
  struct TLink {
    std::mutex Mutex;
    TMidiInputChoice* Choice = nullptr;
  };

  void SourcesChanged();

  QWidget& FWindow;
  TMidiInput* const FInput;
  TEditorServices& FServices;
  const TPlayedInEvent FPlayedIn;
  std::unique_ptr<TDrumThru> FThru;
  std::shared_ptr<TLink> FLink;
  std::vector<TMidiSource> FSources;
  bool FStarted = false;
  bool FRunning = false;
};
