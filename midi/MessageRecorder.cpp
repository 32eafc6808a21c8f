#include "midi/MessageRecorder.h"

#include <utility>

std::vector<TDueMessage> TMessageRecorder::Take() {
  std::lock_guard lock(mutex_);
  return std::exchange(messages_, {});
}

int TMessageRecorder::DeviceCount() { return 1; }

MidiResult TMessageRecorder::DeviceName(int id, std::string& name) {
  if (id != 0) return kMidiBadDeviceId;
  name = "Message Recorder";
  return kMidiOk;
}

MidiResult TMessageRecorder::Open(int id, MidiHandle& handle) {
  std::lock_guard lock(mutex_);
  handle = 0;
  if (id != 0 && id != kMidiMapper) return kMidiBadDeviceId;
  if (open_ != 0) return kMidiAllocated;
  open_ = handle = next_handle_++;
  return kMidiOk;
}

MidiResult TMessageRecorder::ShortMessage(MidiHandle handle, std::uint32_t message, MidiTime due) {
  std::lock_guard lock(mutex_);
  if (!IsOpen(handle)) return kMidiInvalidHandle;
  messages_.push_back({due, message});
  return kMidiOk;
}

MidiResult TMessageRecorder::PrepareLongMessage(MidiHandle handle, const std::uint8_t* data,
                                                std::size_t length) {
  std::lock_guard lock(mutex_);
  if (!IsOpen(handle)) return kMidiInvalidHandle;
  return data == nullptr || length == 0 ? kMidiInvalidParam : kMidiOk;
}

MidiResult TMessageRecorder::SendLongMessage(MidiHandle handle, const std::uint8_t* data,
                                             std::size_t length) {
  return PrepareLongMessage(handle, data, length);
}

MidiResult TMessageRecorder::UnprepareLongMessage(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  return IsOpen(handle) ? kMidiOk : kMidiInvalidHandle;
}

MidiResult TMessageRecorder::Reset(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  return IsOpen(handle) ? kMidiOk : kMidiInvalidHandle;
}

MidiResult TMessageRecorder::Close(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  if (!IsOpen(handle)) return kMidiInvalidHandle;
  open_ = 0;
  return kMidiOk;
}
