#pragma once
// The machine's MIDI outputs, as the program plays through them: device 0 the
// built-in synthesizer (when a GM sound font is installed), then the ALSA
// sequencer's output ports.

#include <chrono>
#include <string>

#include "midi/ComposedMidiDevices.h"

class TSynthDevice;
struct TSynthContext;

class TSystemDevices {
 public:
  // soundFont: the file the synthesizer starts with ("" = the default
  // search); it loads in the background. latency: the synthesizer's at
  // start (it grows where the machine needs it). context outlives the
  // devices.
  TSystemDevices(TSynthContext& context, const std::string& soundFont,
                 std::chrono::milliseconds latency);
  ~TSystemDevices();
  TSystemDevices(const TSystemDevices&) = delete;
  TSystemDevices& operator=(const TSystemDevices&) = delete;

  TMidiDeviceLayer& Devices() { return FDevices; }
  // The built-in synthesizer, device 0 of Devices().
  TSynthDevice* Synth() const { return FSynth; }

 private:
  TSynthDevice* FSynth = nullptr;  // owned by FDevices
  TComposedMidiDevices FDevices;
};
