#include "midi/ComposedMidiDevices.h"

#include <algorithm>

ComposedMidiDevices::ComposedMidiDevices(std::vector<std::unique_ptr<MidiDeviceLayer>> layers)
    : layers_(std::move(layers)) {}

// Whatever the program left open is closed before the back ends go.
ComposedMidiDevices::~ComposedMidiDevices() {
  for (const Route& route : open_) route.Layer->Close(route.Inner);
}

int ComposedMidiDevices::DeviceCount() {
  int count = 0;
  for (const auto& layer : layers_) count += layer->DeviceCount();
  return count;
}

MidiDeviceLayer* ComposedMidiDevices::Locate(int id, int& local) {
  if (id < 0) return nullptr;
  for (const auto& layer : layers_) {
    const int count = layer->DeviceCount();
    if (id < count) {
      local = id;
      return layer.get();
    }
    id -= count;
  }
  return nullptr;
}

const ComposedMidiDevices::Route* ComposedMidiDevices::FindRoute(MidiHandle handle) const {
  for (const Route& route : open_) {
    if (handle != 0 && route.Outer == handle) return &route;
  }
  return nullptr;
}

MidiResult ComposedMidiDevices::DeviceName(int id, std::string& name) {
  int local = 0;
  MidiDeviceLayer* layer = Locate(id, local);
  return layer != nullptr ? layer->DeviceName(local, name) : kMidiBadDeviceId;
}

MidiResult ComposedMidiDevices::Open(int id, MidiHandle& handle) {
  handle = 0;
  if (id == kMidiMapper) {
    if (DeviceCount() == 0) return kMidiNoDevice;
    id = 0;
  }
  int local = 0;
  MidiDeviceLayer* layer = Locate(id, local);
  if (layer == nullptr) return kMidiBadDeviceId;
  // Not under the lock: opening the synthesizer may load its sound font.
  MidiHandle inner = 0;
  const MidiResult r = layer->Open(local, inner);
  if (r != kMidiOk) return r;
  std::lock_guard lock(mutex_);
  open_.push_back({++last_handle_, layer, inner});
  handle = last_handle_;
  return kMidiOk;
}

MidiResult ComposedMidiDevices::ShortMessage(MidiHandle handle, std::uint32_t message,
                                             MidiTime due) {
  std::lock_guard lock(mutex_);
  const Route* route = FindRoute(handle);
  return route != nullptr ? route->Layer->ShortMessage(route->Inner, message, due)
                          : kMidiInvalidHandle;
}

MidiResult ComposedMidiDevices::PrepareLongMessage(MidiHandle handle, const std::uint8_t* data,
                                                   std::size_t length) {
  std::lock_guard lock(mutex_);
  const Route* route = FindRoute(handle);
  return route != nullptr ? route->Layer->PrepareLongMessage(route->Inner, data, length)
                          : kMidiInvalidHandle;
}

MidiResult ComposedMidiDevices::SendLongMessage(MidiHandle handle, const std::uint8_t* data,
                                                std::size_t length) {
  std::lock_guard lock(mutex_);
  const Route* route = FindRoute(handle);
  return route != nullptr ? route->Layer->SendLongMessage(route->Inner, data, length)
                          : kMidiInvalidHandle;
}

MidiResult ComposedMidiDevices::UnprepareLongMessage(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  const Route* route = FindRoute(handle);
  return route != nullptr ? route->Layer->UnprepareLongMessage(route->Inner) : kMidiInvalidHandle;
}

MidiResult ComposedMidiDevices::Reset(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  const Route* route = FindRoute(handle);
  return route != nullptr ? route->Layer->Reset(route->Inner) : kMidiInvalidHandle;
}

MidiClock::duration ComposedMidiDevices::Latency(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  const Route* route = FindRoute(handle);
  return route != nullptr ? route->Layer->Latency(route->Inner) : MidiClock::duration{};
}

MidiResult ComposedMidiDevices::Close(MidiHandle handle) {
  Route route;
  {
    std::lock_guard lock(mutex_);
    const Route* found = FindRoute(handle);
    if (found == nullptr) return kMidiInvalidHandle;
    route = *found;
    std::erase_if(open_, [handle](const Route& r) { return r.Outer == handle; });
  }
  return route.Layer->Close(route.Inner);
}
