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
class TComposedMidiDevices final : public TMidiDeviceLayer {
 public:
  explicit TComposedMidiDevices(std::vector<std::unique_ptr<TMidiDeviceLayer>> layers);
  ~TComposedMidiDevices() override;

  int DeviceCount() override;
  TMidiResult DeviceName(int id, std::string& name) override;
  // kMidiMapper with no device at all answers kMidiNoDevice.
  TMidiResult Open(int id, TMidiHandle& handle) override;
  using TMidiDeviceLayer::ShortMessage;
  TMidiResult ShortMessage(TMidiHandle handle, std::uint32_t message, TMidiTime due) override;
  TMidiResult PrepareLongMessage(TMidiHandle handle, const std::uint8_t* data,
                                 std::size_t length) override;
  TMidiResult SendLongMessage(TMidiHandle handle, const std::uint8_t* data,
                              std::size_t length) override;
  TMidiResult UnprepareLongMessage(TMidiHandle handle) override;
  TMidiResult Reset(TMidiHandle handle) override;
  TMidiClock::duration Latency(TMidiHandle handle) override;
  TMidiResult Close(TMidiHandle handle) override;

 private:
  struct TRoute {
    TMidiHandle Outer = 0;
    TMidiDeviceLayer* Layer = nullptr;
    TMidiHandle Inner = 0;
  };

  // The layer holding device id and its number there; nullptr when none does.
  TMidiDeviceLayer* Locate(int id, int& local);
  // The open route of handle, or nullptr; caller holds FMutex.
  const TRoute* FindRoute(TMidiHandle handle) const;

  const std::vector<std::unique_ptr<TMidiDeviceLayer>> FLayers;
  // Held across each send, so a close never pulls a route from under one.
  mutable std::mutex FMutex;
  std::vector<TRoute> FOpen;
  TMidiHandle FLastHandle = 0;
};
