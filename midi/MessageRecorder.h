#pragma once
// The device of a playback that is computed rather than heard: one output
// that keeps every short message with the time it was due at, in the order
// sent. System-exclusive messages are accepted and dropped, as a MIDI file of
// the playback has no use for the set-up a real device needs.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "midi/MidiDevice.h"

struct TDueMessage {
  TMidiTime Due;
  std::uint32_t Word = 0;  // status | data1 << 8 | data2 << 16
};

class TMessageRecorder final : public TMidiDeviceLayer {
 public:
  // What was recorded since the last call, oldest first.
  std::vector<TDueMessage> Take();

  // --- TMidiDeviceLayer: one device, which the mapper opens too ---
  int DeviceCount() override;
  TMidiResult DeviceName(int id, std::string& name) override;
  TMidiResult Open(int id, TMidiHandle& handle) override;
  using TMidiDeviceLayer::ShortMessage;
  TMidiResult ShortMessage(TMidiHandle handle, std::uint32_t message, TMidiTime due) override;
  TMidiResult PrepareLongMessage(TMidiHandle handle, const std::uint8_t* data,
                                 std::size_t length) override;
  TMidiResult SendLongMessage(TMidiHandle handle, const std::uint8_t* data,
                              std::size_t length) override;
  TMidiResult UnprepareLongMessage(TMidiHandle handle) override;
  TMidiResult Reset(TMidiHandle handle) override;
  TMidiResult Close(TMidiHandle handle) override;

 private:
  bool IsOpen(TMidiHandle handle) const { return handle != 0 && handle == FOpen; }

  std::mutex FMutex;
  TMidiHandle FOpen = 0;  // at most one handle open at a time
  TMidiHandle FNextHandle = 1;
  std::vector<TDueMessage> FMessages;
};
