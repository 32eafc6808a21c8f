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
  MidiTime Due;
  std::uint32_t Word = 0;  // status | data1 << 8 | data2 << 16
};

class TMessageRecorder final : public MidiDeviceLayer {
 public:
  // What was recorded since the last call, oldest first.
  std::vector<TDueMessage> Take();

  // --- MidiDeviceLayer: one device, which the mapper opens too ---
  int DeviceCount() override;
  MidiResult DeviceName(int id, std::string& name) override;
  MidiResult Open(int id, MidiHandle& handle) override;
  using MidiDeviceLayer::ShortMessage;
  MidiResult ShortMessage(MidiHandle handle, std::uint32_t message, MidiTime due) override;
  MidiResult PrepareLongMessage(MidiHandle handle, const std::uint8_t* data,
                                std::size_t length) override;
  MidiResult SendLongMessage(MidiHandle handle, const std::uint8_t* data,
                             std::size_t length) override;
  MidiResult UnprepareLongMessage(MidiHandle handle) override;
  MidiResult Reset(MidiHandle handle) override;
  MidiResult Close(MidiHandle handle) override;

 private:
  bool IsOpen(MidiHandle handle) const { return handle != 0 && handle == open_; }

  std::mutex mutex_;
  MidiHandle open_ = 0;  // at most one handle open at a time
  MidiHandle next_handle_ = 1;
  std::vector<TDueMessage> messages_;
};
