#pragma once
// What the program's entry hands the editor window: objects it made before
// the window and lets go after it.

#include "styles/DataFolders.h"

class TMidiDeviceLayer;
class TSynthDevice;
class TEditorServices;
class TMainThread;
class TMidiInput;

struct TEditorSetup {
  // The message boxes, file dialogs, drag start, accessibility events and
  // settings the window and its parts use: the real ones in the program, a
  // test's doubles in tests.
  TEditorServices& Services;
  // The MIDI outputs to list and play through (the machine's own in the
  // program, a recording double in tests).
  TMidiDeviceLayer& Devices;
  // The built-in synthesizer when it is device 0 of Devices: its sound font
  // is then chosen from the device list's context menu.
  TSynthDevice* Synth = nullptr;
  // The event loop's thread, which the engine's timer hands work to.
  TMainThread* MainThread = nullptr;
  // Where DrumStyles.cfg is read and saved and AccompStyles.cfg is found.
  TDataFolders Folders;
  // The machine's MIDI input, not yet started (a test's double in tests);
  // nullptr when there is none. The window sets its events and starts it.
  TMidiInput* MidiInput = nullptr;
};
