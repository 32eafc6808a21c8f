/*
 * Keeps each short message sent to its one device, with its due time and in send order, for Take
 * to collect from another thread; one mutex covers both. Every call that takes a handle is checked
 * against the single open handle. Long messages are validated, then dropped.
 */
#include "midi/MessageRecorder.h"

#include <utility>

// Swapping under the lock hands each message to exactly one call and leaves the store empty.
std::vector<TDueMessage> TMessageRecorder::Take() {
  std::lock_guard lock(FMutex);
  return std::exchange(FMessages, {});
}

int TMessageRecorder::DeviceCount() { return 1; }

TMidiResult TMessageRecorder::DeviceName(int id, std::string& name) {
  if (id != 0) return kMidiBadDeviceId;
  name = "Message Recorder";
  return kMidiOk;
}

TMidiResult TMessageRecorder::Open(int id, TMidiHandle& handle) {
  std::lock_guard lock(FMutex);
  // Zeroed first, so each failure below returns handle 0.
  handle = 0;
  if (id != 0 && id != kMidiMapper) return kMidiBadDeviceId;
  if (FOpen != 0) return kMidiAllocated;
  // Handles only grow, so one already closed never matches a later open.
  FOpen = handle = FNextHandle++;
  return kMidiOk;
}

TMidiResult TMessageRecorder::ShortMessage(TMidiHandle handle, std::uint32_t message,
                                           TMidiTime due) {
  std::lock_guard lock(FMutex);
  if (!IsOpen(handle)) return kMidiInvalidHandle;
  FMessages.push_back({due, message});
  return kMidiOk;
}

TMidiResult TMessageRecorder::PrepareLongMessage(TMidiHandle handle, const std::uint8_t* data,
                                                 std::size_t length) {
  std::lock_guard lock(FMutex);
  if (!IsOpen(handle)) return kMidiInvalidHandle;
  return data == nullptr || length == 0 ? kMidiInvalidParam : kMidiOk;
}

TMidiResult TMessageRecorder::SendLongMessage(TMidiHandle handle, const std::uint8_t* data,
                                              std::size_t length) {
  // Same checks as Prepare; the bytes are never stored.
  return PrepareLongMessage(handle, data, length);
}

TMidiResult TMessageRecorder::UnprepareLongMessage(TMidiHandle handle) {
  std::lock_guard lock(FMutex);
  return IsOpen(handle) ? kMidiOk : kMidiInvalidHandle;
}

TMidiResult TMessageRecorder::Reset(TMidiHandle handle) {
  std::lock_guard lock(FMutex);
  return IsOpen(handle) ? kMidiOk : kMidiInvalidHandle;
}

TMidiResult TMessageRecorder::Close(TMidiHandle handle) {
  std::lock_guard lock(FMutex);
  if (!IsOpen(handle)) return kMidiInvalidHandle;
  FOpen = 0;
  return kMidiOk;
}
