#pragma once
// The choice of the MIDI output device from the window's device list, and of
// the built-in synthesizer's sound font and the audition of drums from the
// list's context menu.

#include <QPoint>
#include <QString>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiDevice.h"

class QAction;
class QComboBox;
class QWidget;
class TSynthDevice;
class TAudition;
class TEditorServices;
class TMidiInputChoice;
class TMidiOut;

class TDeviceChoice {
 public:
  // Synth: the built-in synthesizer when it is device 0 of Devices, else
  // nullptr (no sound font to choose). Window: where message boxes and menus
  // show. Services: the boxes, the dialog and where the chosen font is kept.
  // InputChoice adds its MIDI输入 submenu to the context menu.
  TDeviceChoice(QWidget& window, QComboBox& deviceList, TMidiOut& output, TMidiDeviceLayer& devices,
                TSynthDevice* synth, TAudition& audition, TEditorServices& services,
                TMidiInputChoice& inputChoice);
  // Waits for a sound font being read.
  ~TDeviceChoice();
  TDeviceChoice(const TDeviceChoice&) = delete;
  TDeviceChoice& operator=(const TDeviceChoice&) = delete;

  // Lists "Midi Mapper" and the devices, and plays through the mapper.
  void ListDevices();
  // Plays through the listed device. The output opens it on its own thread:
  // the list shows a busy cursor until DeviceReady, which shows in a message
  // box why the device did not open.
  void DeviceChange();
  // The message box for the output's device that did not open, if any; when
  // a device is still opening, once it is open.
  void ReportOpenError();
  // The output's selections are all done (on the window's thread).
  void DeviceReady();
  // A device is being opened, or a sound font read: the list shows it.
  bool Opening() const { return FOpening || FFontLoading; }

  // The sound fonts (when the synthesizer is there), 试听, the audition
  // switch, and the MIDI input's sources, at a point of the screen, or under the list for the keyboard's
  // menu key; and playing the font of Path from now on (a message box when
  // it does not load). The font is read on a thread of its own while the
  // list shows a busy cursor; a font chosen meanwhile is read next.
  void SoundFontMenu(const QPoint& globalPos);
  void SoundFontMenuUnderList();
  void ChooseSoundFont(const QString& path);
  // Shown in the same menu after 试听; the window owns it and acts on it.
  void AddMenuAction(QAction& action);

 private:
  QWidget& FWindow;
  QComboBox& FDeviceList;
  TMidiOut& FOutput;
  TMidiDeviceLayer& FDevices;
  TSynthDevice* const FSynth;
  TAudition& FAudition;
  TEditorServices& FServices;
  std::vector<QAction*> FMenuActions;
  TMidiInputChoice& FInputChoice;
  bool FOpening = false;
  // Message boxes owed once the device is open: the change's, the show's.
  bool FChangeReportOwed = false;
  bool FShowReportOwed = false;

  void LoadSoundFont(const QString& path);
  // On the window's thread, once the font of Path is read (or not).
  void SoundFontLoaded(const QString& path, bool loaded, const std::string& reason);
  void ShowBusy();
  bool FFontLoading = false;
  QString FNextFont;  // chosen while another was read
  std::thread FFontLoader;
};
