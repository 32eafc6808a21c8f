#include "devices/SystemDevices.h"

#include "midi/AlsaSeqDevice.h"
#include "synth/SynthDevice.h"

namespace {

struct SystemSynth {
  std::string SoundFont;
  SynthDevice* Device = nullptr;
};

SystemSynth& TheSystemSynth() {
  static SystemSynth synth;
  return synth;
}

}  // namespace

void SetSystemSoundFont(const std::string& path) { TheSystemSynth().SoundFont = path; }

SynthDevice* SystemSynthDevice() {
  SystemMidiDevices();
  return TheSystemSynth().Device;
}

MidiDeviceLayer& SystemMidiDevices() {
  static ComposedMidiDevices devices([] {
    std::vector<std::unique_ptr<MidiDeviceLayer>> layers;
    SynthDeviceConfig config;
    config.SoundFont = TheSystemSynth().SoundFont;
    // A large font would otherwise hold up the program's start.
    config.LoadSoundFontEarly = true;
    auto synth = std::make_unique<SynthDevice>(std::move(config));
    TheSystemSynth().Device = synth.get();
    layers.push_back(std::move(synth));
    layers.push_back(std::make_unique<AlsaSeqDevice>());
    return layers;
  }());
  return devices;
}
