#pragma once
// One editor window for a test: a temporary program folder, the recording
// MIDI device and a record of every message box instead of a modal one.

#include <QString>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/EditDrumStyle.h"
#include "app/EditorServices.h"
#include "styles/StyleTypes.h"
#include "tests/support/RecordingDevice.h"

class TMidiInput;
class TQtMainThread;

struct TShownMessage {
  QString Caption;
  QString Text;
};

class TEditorFixture {
 public:
  explicit TEditorFixture(std::vector<std::string> deviceNames = {"Recording Synth",
                                                                  "Recording Port"});
  ~TEditorFixture();

  // The window's data folder: both data files are there.
  std::filesystem::path Folder() const { return FolderPath; }
  // Takes the data folder away from under the window (renamed beside
  // itself), and puts it back.
  void MoveFolderAway();
  void MoveFolderBack();
  std::filesystem::path DrumStylesFile() const;
  // Writes DrumStyles.cfg holding a header and the given leading slots; the
  // slots after them come from the library when the window loads the file.
  void WriteDrumStyleFile(const std::vector<TDrumStyleType>& leadingSlots);

  // Builds the window, shows it and lets the start-up finish, its device
  // opened: on the recording device, or on devices whose device 0 is synth.
  TEditDrumStyleForm& Create();
  TEditDrumStyleForm& Create(TMidiDeviceLayer& devices, TSynthDevice* synth);
  // Builds the window as Create does, and neither shows it nor lets its
  // events run.
  TEditDrumStyleForm& Build(TMidiDeviceLayer& devices, TSynthDevice* synth);
  // Writes leadingSlots as WriteDrumStyleFile does, then builds the window
  // as Create does and makes it the active one, so keys go where the focus is.
  TEditDrumStyleForm& CreateActive(const std::vector<TDrumStyleType>& leadingSlots);
  TEditDrumStyleForm& Form() { return *Window; }

  // From now on every message box of the window is recorded in Messages
  // (as from the start), not shown.
  void RecordMessages();

  TRecordingDevice Devices;
  // The MIDI input the windows built from now on are handed (none unless set).
  TMidiInput* MidiInput = nullptr;
  std::vector<TShownMessage> Messages;
  // Every note the window showed beside itself, from the start.
  std::vector<QString> Notes;
  // What the window is handed: the message boxes recorded, the rest real
  // until a test sets its own.
  TEditorServices Services;

 private:
  QTemporaryDir Dir;
  std::filesystem::path FolderPath;
  std::unique_ptr<TQtMainThread> MainThread;
  std::unique_ptr<TEditDrumStyleForm> Window;
};

// A drum style: name, beats, bar length; track t gets patterns[t] (a pattern
// text) and is enabled when t < enabledTracks. Notes 36, 38, 42, ... per track.
TDrumStyleType MakeDrumStyle(const char* name, int beats, bool twoBars,
                             const std::vector<std::string>& patterns, int enabledTracks);

// The text of a pattern label, and the text of a track's steps.
std::string PatternText(TEditDrumStyleForm& form, int row);
std::string TrackText(const TDrumStyleType& style, int row);

// A press (and release) of button at x pixels from the label's left edge,
// in the middle of its height, delivered through the window like a real one.
void ClickPattern(TEditDrumStyleForm& form, int row, int x,
                  Qt::MouseButton button = Qt::LeftButton);

// Works the next popup menu with `pick` as soon as it shows.
void WhenMenuShows(std::function<void(class QMenu&)> pick);

// The device list shows that a device is being opened (its busy cursor).
bool DeviceOpening(TEditDrumStyleForm& form);

// Chooses item index of a pick-list as the user would.
void ChooseItem(class QComboBox* box, int index);

// The bytes of a file, empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& file);
