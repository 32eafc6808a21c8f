#pragma once
// Several device layers as one.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "midi/MidiDevice.h"

// Several back ends under one numbering: the devices of the first layer,
// then those of the next, and so on. kMidiMapper opens device 0, the first
// device of the first layer that has one. Handles are this layer's own, so
// two back ends that hand out the same number never meet.
class ComposedMidiDevices final : public MidiDeviceLayer {
 public:
  explicit ComposedMidiDevices(std::vector<std::unique_ptr<MidiDeviceLayer>> layers);
  ~ComposedMidiDevices() override;

  int DeviceCount() override;
  MidiResult DeviceName(int id, std::string& name) override;
  // kMidiMapper with no device at all answers kMidiNoDevice.
  MidiResult Open(int id, MidiHandle& handle) override;
  using MidiDeviceLayer::ShortMessage;
  MidiResult ShortMessage(MidiHandle handle, std::uint32_t message, MidiTime due) override;
  MidiResult PrepareLongMessage(MidiHandle handle, const std::uint8_t* data,
                                std::size_t length) override;
  MidiResult SendLongMessage(MidiHandle handle, const std::uint8_t* data,
                             std::size_t length) override;
  MidiResult UnprepareLongMessage(MidiHandle handle) override;
  MidiResult Reset(MidiHandle handle) override;
  MidiClock::duration Latency(MidiHandle handle) override;
  MidiResult Close(MidiHandle handle) override;

 private:
  struct Route {
    MidiHandle Outer = 0;
    MidiDeviceLayer* Layer = nullptr;
    MidiHandle Inner = 0;
  };

  // The layer holding device id and its number there; nullptr when none does.
  MidiDeviceLayer* Locate(int id, int& local);
  // The open route of handle, or nullptr; caller holds mutex_.
  const Route* FindRoute(MidiHandle handle) const;

  const std::vector<std::unique_ptr<MidiDeviceLayer>> layers_;
  // Held across each send, so a close never pulls a route from under one.
  mutable std::mutex mutex_;
  std::vector<Route> open_;
  MidiHandle last_handle_ = 0;
};
