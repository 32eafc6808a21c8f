#include "devices/SystemDevices.h"

#include <memory>
#include <vector>

#include "midi/AlsaSeqDevice.h"
#include "synth/SynthDevice.h"

namespace {

std::vector<std::unique_ptr<TMidiDeviceLayer>> MachineLayers(TSynthContext& context,
                                                             const std::string& soundFont,
                                                             std::chrono::milliseconds latency,
                                                             TSynthDevice*& synth) {
  TSynthDeviceConfig config;
  config.SoundFont = soundFont;
  config.Latency = latency;
  // The first open, which the window asks for once it is up, reads the font
  // on the output's device thread: read earlier, it would compete with the
  // window's start, and a test waits for the open, so its first notes are
  // heard.
  config.LoadSoundFontEarly = false;
  auto synthLayer = std::make_unique<TSynthDevice>(context, std::move(config));
  synth = synthLayer.get();
  std::vector<std::unique_ptr<TMidiDeviceLayer>> layers;
  layers.push_back(std::move(synthLayer));
  layers.push_back(std::make_unique<TAlsaSeqDevice>());
  return layers;
}

}  // namespace

TSystemDevices::TSystemDevices(TSynthContext& context, const std::string& soundFont,
                               std::chrono::milliseconds latency)
    : FDevices(MachineLayers(context, soundFont, latency, FSynth)) {}

TSystemDevices::~TSystemDevices() = default;
