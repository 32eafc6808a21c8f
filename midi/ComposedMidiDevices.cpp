/*
 * Presents several device layers as one. Device ids run through the layers in order, and each open
 * gets an outer handle that FOpen maps to its layer and that layer's own handle. Calls on a handle
 * look the route up under FMutex and forward to the layer while still holding it, whereas Open and
 * Close call the layer's open and close outside the lock.
 */
#include "midi/ComposedMidiDevices.h"

#include <algorithm>

TComposedMidiDevices::TComposedMidiDevices(std::vector<std::unique_ptr<TMidiDeviceLayer>> layers)
    : FLayers(std::move(layers)) {}

// Whatever the program left open is closed before the back ends go.
TComposedMidiDevices::~TComposedMidiDevices() {
  // Runs without the lock; each layer closes its own handle while the layers still exist.
  for (const TRoute& route : FOpen) route.Layer->Close(route.Inner);
}

int TComposedMidiDevices::DeviceCount() {
  int count = 0;
  for (const auto& layer : FLayers) count += layer->DeviceCount();
  return count;
}

// Counts are asked anew on every call. Example: with layers of 2 and 3 devices, id 3 is past the
// first layer (3 - 2 = 1) and becomes device 1 of the second; a negative id, or id 5 or more,
// gives nullptr.
TMidiDeviceLayer* TComposedMidiDevices::Locate(int id, int& local) {
  if (id < 0) return nullptr;
  for (const auto& layer : FLayers) {
    const int count = layer->DeviceCount();
    if (id < count) {
      local = id;
      return layer.get();
    }
    id -= count;
  }
  return nullptr;
}

const TComposedMidiDevices::TRoute* TComposedMidiDevices::FindRoute(TMidiHandle handle) const {
  for (const TRoute& route : FOpen) {
    // Handle 0 never matches: it is what Open leaves on failure.
    if (handle != 0 && route.Outer == handle) return &route;
  }
  return nullptr;
}

TMidiResult TComposedMidiDevices::DeviceName(int id, std::string& name) {
  int local = 0;
  TMidiDeviceLayer* layer = Locate(id, local);
  return layer != nullptr ? layer->DeviceName(local, name) : kMidiBadDeviceId;
}

TMidiResult TComposedMidiDevices::Open(int id, TMidiHandle& handle) {
  handle = 0;
  if (id == kMidiMapper) {
    // The mapper becomes device 0, which Locate finds in the first layer that has any; with no
    // devices at all it is kMidiNoDevice rather than a bad id.
    if (DeviceCount() == 0) return kMidiNoDevice;
    id = 0;
  }
  int local = 0;
  TMidiDeviceLayer* layer = Locate(id, local);
  if (layer == nullptr) return kMidiBadDeviceId;
  // Not under the lock: opening the synthesizer may load its sound font.
  TMidiHandle inner = 0;
  const TMidiResult r = layer->Open(local, inner);
  if (r != kMidiOk) return r;
  std::lock_guard lock(FMutex);
  // The outer handle is this object's own count, so equal inner handles from different layers
  // never clash.
  FOpen.push_back({++FLastHandle, layer, inner});
  handle = FLastHandle;
  return kMidiOk;
}

TMidiResult TComposedMidiDevices::ShortMessage(TMidiHandle handle, std::uint32_t message,
                                               TMidiTime due) {
  std::lock_guard lock(FMutex);
  const TRoute* route = FindRoute(handle);
  return route != nullptr ? route->Layer->ShortMessage(route->Inner, message, due)
                          : kMidiInvalidHandle;
}

TMidiResult TComposedMidiDevices::PrepareLongMessage(TMidiHandle handle, const std::uint8_t* data,
                                                     std::size_t length) {
  std::lock_guard lock(FMutex);
  const TRoute* route = FindRoute(handle);
  return route != nullptr ? route->Layer->PrepareLongMessage(route->Inner, data, length)
                          : kMidiInvalidHandle;
}

TMidiResult TComposedMidiDevices::SendLongMessage(TMidiHandle handle, const std::uint8_t* data,
                                                  std::size_t length) {
  std::lock_guard lock(FMutex);
  const TRoute* route = FindRoute(handle);
  return route != nullptr ? route->Layer->SendLongMessage(route->Inner, data, length)
                          : kMidiInvalidHandle;
}

TMidiResult TComposedMidiDevices::UnprepareLongMessage(TMidiHandle handle) {
  std::lock_guard lock(FMutex);
  const TRoute* route = FindRoute(handle);
  return route != nullptr ? route->Layer->UnprepareLongMessage(route->Inner) : kMidiInvalidHandle;
}

TMidiResult TComposedMidiDevices::Reset(TMidiHandle handle) {
  std::lock_guard lock(FMutex);
  const TRoute* route = FindRoute(handle);
  return route != nullptr ? route->Layer->Reset(route->Inner) : kMidiInvalidHandle;
}

TMidiClock::duration TComposedMidiDevices::Latency(TMidiHandle handle) {
  std::lock_guard lock(FMutex);
  const TRoute* route = FindRoute(handle);
  return route != nullptr ? route->Layer->Latency(route->Inner) : TMidiClock::duration{};
}

TMidiResult TComposedMidiDevices::Close(TMidiHandle handle) {
  TRoute route;
  {
    std::lock_guard lock(FMutex);
    const TRoute* found = FindRoute(handle);
    if (found == nullptr) return kMidiInvalidHandle;
    // The route is copied and erased under the lock, so no other call can reach it; the layer's
    // Close runs after the lock is released.
    route = *found;
    std::erase_if(FOpen, [handle](const TRoute& r) { return r.Outer == handle; });
  }
  return route.Layer->Close(route.Inner);
}
