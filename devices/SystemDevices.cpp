#include "devices/SystemDevices.h"

#include <memory>
#include <vector>

#include "midi/AlsaSeqDevice.h"
#include "synth/SynthDevice.h"

namespace {

std::vector<std::unique_ptr<MidiDeviceLayer>> MachineLayers(TSynthContext& context,
                                                            const std::string& soundFont,
                                                            SynthDevice*& synth) {
  SynthDeviceConfig config;
  config.SoundFont = soundFont;
  // A large font would otherwise hold up the program's start.
  config.LoadSoundFontEarly = true;
  auto synthLayer = std::make_unique<SynthDevice>(context, std::move(config));
  synth = synthLayer.get();
  std::vector<std::unique_ptr<MidiDeviceLayer>> layers;
  layers.push_back(std::move(synthLayer));
  layers.push_back(std::make_unique<AlsaSeqDevice>());
  return layers;
}

}  // namespace

TSystemDevices::TSystemDevices(TSynthContext& context, const std::string& soundFont)
    : FDevices(MachineLayers(context, soundFont, FSynth)) {}

TSystemDevices::~TSystemDevices() = default;
