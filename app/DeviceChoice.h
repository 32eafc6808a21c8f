#pragma once
// The choice of the MIDI output device from the window's device list, and of
// the built-in synthesizer's sound font and the audition of drums from the
// list's context menu.

#include <QPoint>
#include <QString>

#include "midi/MidiDevice.h"

class QComboBox;
class QWidget;
class SynthDevice;
class TAudition;
class TMidiOut;

class TDeviceChoice {
 public:
  // Synth: the built-in synthesizer when it is device 0 of Devices, else
  // nullptr (no sound font to choose). Window: where message boxes and menus
  // show.
  TDeviceChoice(QWidget& Window, QComboBox& DeviceList, TMidiOut& Output, MidiDeviceLayer& Devices,
                SynthDevice* Synth, TAudition& Audition);

  // Lists "Midi Mapper" and the devices, and plays through the mapper.
  void ListDevices();
  // Plays through the listed device; a message box tells why it does not open.
  void DeviceChange();
  // The message box for the output's device that did not open, if any.
  void ReportOpenError();

  // The sound fonts (when the synthesizer is there) and 试听, the audition
  // switch, at a point of the screen, or under the list for the keyboard's
  // menu key; and playing the font of Path from now on (a message box when
  // it does not load).
  void SoundFontMenu(const QPoint& GlobalPos);
  void SoundFontMenuUnderList();
  void ChooseSoundFont(const QString& Path);

 private:
  QWidget& FWindow;
  QComboBox& FDeviceList;
  TMidiOut& FOutput;
  MidiDeviceLayer& FDevices;
  SynthDevice* const FSynth;
  TAudition& FAudition;
};
