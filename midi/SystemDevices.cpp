// TEMPORARY: an empty device list until the real back ends are composed here.
#include "midi/SystemDevices.h"

namespace {
// A layer with no devices. The count is zero, naming and opening answer kMidiBadDeviceId (Open
// also zeroes the handle), and every call that takes a handle answers kMidiInvalidHandle, since no
// handle is ever issued.
class NoDevices final : public MidiDeviceLayer {
 public:
  int DeviceCount() override { return 0; }
  MidiResult DeviceName(int, std::string&) override { return kMidiBadDeviceId; }
  MidiResult Open(int, MidiHandle& handle) override {
    handle = 0;
    return kMidiBadDeviceId;
  }
  MidiResult ShortMessage(MidiHandle, std::uint32_t) override { return kMidiInvalidHandle; }
  MidiResult PrepareLongMessage(MidiHandle, const std::uint8_t*, std::size_t) override {
    return kMidiInvalidHandle;
  }
  MidiResult SendLongMessage(MidiHandle, const std::uint8_t*, std::size_t) override {
    return kMidiInvalidHandle;
  }
  MidiResult UnprepareLongMessage(MidiHandle) override { return kMidiInvalidHandle; }
  MidiResult Reset(MidiHandle) override { return kMidiInvalidHandle; }
  MidiResult Close(MidiHandle) override { return kMidiInvalidHandle; }
};
}  // namespace

// A function-local static: it is constructed once on the first call, even when first calls come
// concurrently, and lives until exit.
MidiDeviceLayer& SystemMidiDevices() {
  static NoDevices devices;
  return devices;
}
