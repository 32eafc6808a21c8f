/*
 * A MIDI device layer that plays nothing. Every method takes FMutex, counts the call, checks the
 * handle against FOpen, and answers with the result a test configured. While logging is on, it
 * also appends a TRecordedMessage through Append. Open hands out increasing handles from
 * FNextHandle and Close removes them, so FOpen decides what counts as open for every other call.
 * The long-message calls share FLastLongSent and FBusyCallsLeft, which let UnprepareLongMessage
 * report a message as still playing.
 */
#include "tests/support/RecordingDevice.h"

#include <algorithm>

TRecordingDevice::TRecordingDevice(std::vector<std::string> names) : FNames(std::move(names)) {}

std::vector<std::string> TRecordingDevice::NumberedNames(int count, const std::string& stem) {
  std::vector<std::string> names;
  // A count of zero or less gives an empty list.
  for (int i = 0; i < count; ++i) names.push_back(stem + std::to_string(i));
  return names;
}

void TRecordingDevice::SetDeviceNames(std::vector<std::string> names) {
  std::lock_guard lock(FMutex);
  FNames = std::move(names);
}

void TRecordingDevice::SetOpenResult(int id, TMidiResult result) {
  std::lock_guard lock(FMutex);
  FOpenResults[id] = result;
}

void TRecordingDevice::SetShortMessageResult(TMidiResult result) {
  std::lock_guard lock(FMutex);
  FShortResult = result;
}

void TRecordingDevice::SetPrepareResult(TMidiResult result) {
  std::lock_guard lock(FMutex);
  FPrepareResult = result;
}

void TRecordingDevice::SetSendLongResult(TMidiResult result) {
  std::lock_guard lock(FMutex);
  FSendLongResult = result;
}

void TRecordingDevice::SetStillPlayingFor(TClock::duration busy) {
  std::lock_guard lock(FMutex);
  FBusyFor = busy;
}

void TRecordingDevice::SetStillPlayingCalls(int calls) {
  std::lock_guard lock(FMutex);
  FBusyCalls = calls;
}

void TRecordingDevice::SetLogging(bool on) {
  std::lock_guard lock(FMutex);
  FLogging = on;
}

void TRecordingDevice::Reserve(std::size_t entries) {
  std::lock_guard lock(FMutex);
  FLog.reserve(entries);
}

std::vector<TRecordedMessage> TRecordingDevice::Log() const {
  std::lock_guard lock(FMutex);
  return FLog;
}

void TRecordingDevice::ClearLog() {
  std::lock_guard lock(FMutex);
  FLog.clear();
}

std::vector<std::uint32_t> TRecordingDevice::ShortMessages() const {
  std::lock_guard lock(FMutex);
  std::vector<std::uint32_t> words;
  for (const TRecordedMessage& m : FLog)
    if (m.Kind == TRecordedMessage::rkShort) words.push_back(m.Word);
  return words;
}

std::vector<std::uint32_t> TRecordingDevice::ChannelMessages(int channel) const {
  std::vector<std::uint32_t> words;
  // Takes no lock of its own, because ShortMessages locks FMutex and that mutex is not recursive.
  for (std::uint32_t w : ShortMessages()) {
    const std::uint32_t status = w & 0xFF;
    // The status is the low byte. For example, word 0x6E2699 has status 0x99, a channel message on
    // channel 9. Statuses 0xF0 and above carry no channel and are left out.
    if (status >= 0x80 && status < 0xF0 && static_cast<int>(status & 0x0F) == channel)
      words.push_back(w);
  }
  return words;
}

std::vector<std::vector<std::uint8_t>> TRecordingDevice::LongMessages() const {
  std::lock_guard lock(FMutex);
  std::vector<std::vector<std::uint8_t>> messages;
  for (const TRecordedMessage& m : FLog)
    if (m.Kind == TRecordedMessage::rkLong) messages.push_back(m.Bytes);
  return messages;
}

std::vector<std::vector<std::uint8_t>> TRecordingDevice::Messages() const {
  std::lock_guard lock(FMutex);
  std::vector<std::vector<std::uint8_t>> messages;
  for (const TRecordedMessage& m : FLog) {
    if (m.Kind == TRecordedMessage::rkShort)
      messages.push_back({m.Status(), m.Data1(), m.Data2()});
    else if (m.Kind == TRecordedMessage::rkLong)
      messages.push_back(m.Bytes);
  }
  return messages;
}

int TRecordingDevice::OpenCalls() const {
  std::lock_guard lock(FMutex);
  return FOpenCalls;
}

int TRecordingDevice::CloseCalls() const {
  std::lock_guard lock(FMutex);
  return FCloseCalls;
}

int TRecordingDevice::ResetCalls() const {
  std::lock_guard lock(FMutex);
  return FResetCalls;
}

int TRecordingDevice::UnprepareCalls() const {
  std::lock_guard lock(FMutex);
  return FUnprepareCalls;
}

std::uint64_t TRecordingDevice::ShortMessageCount() const {
  std::lock_guard lock(FMutex);
  return FShortCount;
}

int TRecordingDevice::InvalidHandleCalls() const {
  std::lock_guard lock(FMutex);
  return FInvalidHandleCalls;
}

int TRecordingDevice::OpenHandles() const {
  std::lock_guard lock(FMutex);
  return static_cast<int>(FOpen.size());
}

int TRecordingDevice::DeviceCount() {
  std::lock_guard lock(FMutex);
  return static_cast<int>(FNames.size());
}

TMidiResult TRecordingDevice::DeviceName(int id, std::string& name) {
  std::lock_guard lock(FMutex);
  if (id < 0 || id >= static_cast<int>(FNames.size())) return kMidiBadDeviceId;
  name = FNames[id];
  // The byte at index cut is the first one to drop. While it is a continuation byte (10xxxxxx),
  // cut steps back to the character's lead byte, so the whole character goes. For example, a
  // three-byte character at bytes max-1, max and max+1 makes cut equal max-1.
  if (name.size() > kMidiDeviceNameMax) {
    // Cut like every back end must: never inside a UTF-8 sequence.
    std::size_t cut = kMidiDeviceNameMax;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return kMidiOk;
}

TMidiResult TRecordingDevice::Open(int id, TMidiHandle& handle) {
  std::lock_guard lock(FMutex);
  ++FOpenCalls;
  const int count = static_cast<int>(FNames.size());
  TMidiResult result;
  // A configured result wins over the default rules, even for an id that exists.
  if (auto it = FOpenResults.find(id); it != FOpenResults.end())
    result = it->second;
  else if (id == kMidiMapper)
    result = count > 0 ? kMidiOk : kMidiBadDeviceId;
  else
    result = (id >= 0 && id < count) ? kMidiOk : kMidiBadDeviceId;
  // Set to zero on failure, so the caller never keeps an old handle. Handles given out start at 1
  // and are never reused by this object.
  handle = 0;
  if (result == kMidiOk) {
    handle = FNextHandle++;
    FOpen.emplace_back(handle, id);
  }
  // The open is logged with its result as the word, and with handle 0 when it failed.
  Append(TRecordedMessage::rkOpen, id, handle, result);
  return result;
}

TMidiResult TRecordingDevice::ShortMessage(TMidiHandle handle, std::uint32_t message,
                                           TMidiTime due) {
  std::lock_guard lock(FMutex);
  const int* device = FindOpen(handle);
  // The handle is checked before the configured result, so a message on a closed handle is counted
  // in InvalidHandleCalls even while messages are refused.
  if (!device) return kMidiInvalidHandle;
  if (FShortResult != kMidiOk) return FShortResult;
  // Counted before Append, which drops the entry while logging is off, so ShortMessageCount holds
  // either way.
  ++FShortCount;
  Append(TRecordedMessage::rkShort, *device, handle, message, &due);
  return kMidiOk;
}

TMidiResult TRecordingDevice::PrepareLongMessage(TMidiHandle handle, const std::uint8_t* data,
                                                 std::size_t length) {
  std::lock_guard lock(FMutex);
  if (!FindOpen(handle)) return kMidiInvalidHandle;
  if (data == nullptr || length == 0) return kMidiInvalidParam;
  // Logs and counts nothing; only the result can be configured.
  return FPrepareResult;
}

TMidiResult TRecordingDevice::SendLongMessage(TMidiHandle handle, const std::uint8_t* data,
                                              std::size_t length) {
  std::lock_guard lock(FMutex);
  const int* device = FindOpen(handle);
  if (!device) return kMidiInvalidHandle;
  if (data == nullptr || length == 0) return kMidiInvalidParam;
  if (FSendLongResult != kMidiOk) return FSendLongResult;
  // Stamped and rearmed whether logging is on or not, so UnprepareLongMessage behaves the same in
  // a benchmark.
  FLastLongSent = TClock::now();
  FBusyCallsLeft = FBusyCalls;
  // The bytes go into FLog.back() only when Append really appended. With logging off, back() would
  // be an older entry or would not exist.
  if (FLogging) {
    Append(TRecordedMessage::rkLong, *device, handle, 0);
    FLog.back().Bytes.assign(data, data + length);
  }
  return kMidiOk;
}

TMidiResult TRecordingDevice::UnprepareLongMessage(TMidiHandle handle) {
  std::lock_guard lock(FMutex);
  // Counted before the handle check, so calls on a closed handle are counted too.
  ++FUnprepareCalls;
  if (!FindOpen(handle)) return kMidiInvalidHandle;
  // The call count runs out first, then the age is checked. For example, with 2 calls and no busy
  // time, the first two calls return kMidiStillPlaying and the third returns kMidiOk.
  if (FBusyCallsLeft > 0) {
    --FBusyCallsLeft;
    return kMidiStillPlaying;
  }
  if (TClock::now() - FLastLongSent < FBusyFor) return kMidiStillPlaying;
  return kMidiOk;
}

void TRecordingDevice::SetLatency(TMidiClock::duration latency) {
  std::lock_guard lock(FMutex);
  FLatency = latency;
}

TMidiClock::duration TRecordingDevice::Latency(TMidiHandle handle) {
  std::lock_guard lock(FMutex);
  // An unknown handle gets zero, and FindOpen counts it as invalid.
  return FindOpen(handle) != nullptr ? FLatency : TMidiClock::duration{};
}

TMidiResult TRecordingDevice::Reset(TMidiHandle handle) {
  std::lock_guard lock(FMutex);
  ++FResetCalls;
  const int* device = FindOpen(handle);
  if (!device) return kMidiInvalidHandle;
  Append(TRecordedMessage::rkReset, *device, handle, 0);
  return kMidiOk;
}

TMidiResult TRecordingDevice::Close(TMidiHandle handle) {
  std::lock_guard lock(FMutex);
  ++FCloseCalls;
  // Searches here instead of calling FindOpen because erasing needs the iterator; a miss is
  // counted here too.
  const auto it = std::find_if(FOpen.begin(), FOpen.end(),
                               [handle](const auto& entry) { return entry.first == handle; });
  if (it == FOpen.end()) {
    ++FInvalidHandleCalls;
    return kMidiInvalidHandle;
  }
  // Copied before erase invalidates the entry.
  const int device = it->second;
  FOpen.erase(it);
  Append(TRecordedMessage::rkClose, device, handle, 0);
  return kMidiOk;
}

// The returned pointer points into FOpen, so it stays valid only while FMutex is held and FOpen is
// unchanged.
const int* TRecordingDevice::FindOpen(TMidiHandle handle) {
  for (const auto& [open_handle, device] : FOpen)
    if (open_handle == handle) return &device;
  ++FInvalidHandleCalls;
  return nullptr;
}

void TRecordingDevice::Append(TRecordedMessage::TKind kind, int device, TMidiHandle handle,
                              std::uint32_t word, const TMidiTime* due) {
  if (!FLogging) return;
  TRecordedMessage& m = FLog.emplace_back();
  m.Kind = kind;
  m.Time = TClock::now();
  // A call made without a due time logs its arrival time as Due.
  m.Due = due != nullptr ? *due : m.Time;
  m.Thread = std::this_thread::get_id();
  m.Device = device;
  m.Handle = handle;
  m.Word = word;
}
