#include "tests/support/RecordingDevice.h"

#include <algorithm>

RecordingDevice::RecordingDevice(std::vector<std::string> names) : names_(std::move(names)) {}

std::vector<std::string> RecordingDevice::NumberedNames(int count, const std::string& stem) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(stem + std::to_string(i));
  return names;
}

void RecordingDevice::SetDeviceNames(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  names_ = std::move(names);
}

void RecordingDevice::SetOpenResult(int id, MidiResult result) {
  std::lock_guard lock(mutex_);
  open_results_[id] = result;
}

void RecordingDevice::SetShortMessageResult(MidiResult result) {
  std::lock_guard lock(mutex_);
  short_result_ = result;
}

void RecordingDevice::SetPrepareResult(MidiResult result) {
  std::lock_guard lock(mutex_);
  prepare_result_ = result;
}

void RecordingDevice::SetSendLongResult(MidiResult result) {
  std::lock_guard lock(mutex_);
  send_long_result_ = result;
}

void RecordingDevice::SetStillPlayingFor(Clock::duration busy) {
  std::lock_guard lock(mutex_);
  busy_for_ = busy;
}

void RecordingDevice::SetStillPlayingCalls(int calls) {
  std::lock_guard lock(mutex_);
  busy_calls_ = calls;
}

void RecordingDevice::SetLogging(bool on) {
  std::lock_guard lock(mutex_);
  logging_ = on;
}

void RecordingDevice::Reserve(std::size_t entries) {
  std::lock_guard lock(mutex_);
  log_.reserve(entries);
}

std::vector<RecordedMessage> RecordingDevice::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void RecordingDevice::ClearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::vector<std::uint32_t> RecordingDevice::ShortMessages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> words;
  for (const RecordedMessage& m : log_)
    if (m.Kind == RecordedMessage::rkShort) words.push_back(m.Word);
  return words;
}

std::vector<std::uint32_t> RecordingDevice::ChannelMessages(int channel) const {
  std::vector<std::uint32_t> words;
  for (std::uint32_t w : ShortMessages()) {
    const std::uint32_t status = w & 0xFF;
    if (status >= 0x80 && status < 0xF0 && static_cast<int>(status & 0x0F) == channel)
      words.push_back(w);
  }
  return words;
}

std::vector<std::vector<std::uint8_t>> RecordingDevice::LongMessages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<std::uint8_t>> messages;
  for (const RecordedMessage& m : log_)
    if (m.Kind == RecordedMessage::rkLong) messages.push_back(m.Bytes);
  return messages;
}

std::vector<std::vector<std::uint8_t>> RecordingDevice::Messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<std::uint8_t>> messages;
  for (const RecordedMessage& m : log_) {
    if (m.Kind == RecordedMessage::rkShort)
      messages.push_back({m.Status(), m.Data1(), m.Data2()});
    else if (m.Kind == RecordedMessage::rkLong)
      messages.push_back(m.Bytes);
  }
  return messages;
}

int RecordingDevice::OpenCalls() const {
  std::lock_guard lock(mutex_);
  return open_calls_;
}

int RecordingDevice::CloseCalls() const {
  std::lock_guard lock(mutex_);
  return close_calls_;
}

int RecordingDevice::ResetCalls() const {
  std::lock_guard lock(mutex_);
  return reset_calls_;
}

int RecordingDevice::UnprepareCalls() const {
  std::lock_guard lock(mutex_);
  return unprepare_calls_;
}

std::uint64_t RecordingDevice::ShortMessageCount() const {
  std::lock_guard lock(mutex_);
  return short_count_;
}

int RecordingDevice::InvalidHandleCalls() const {
  std::lock_guard lock(mutex_);
  return invalid_handle_calls_;
}

int RecordingDevice::OpenHandles() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(open_.size());
}

int RecordingDevice::DeviceCount() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(names_.size());
}

MidiResult RecordingDevice::DeviceName(int id, std::string& name) {
  std::lock_guard lock(mutex_);
  if (id < 0 || id >= static_cast<int>(names_.size())) return kMidiBadDeviceId;
  name = names_[id];
  if (name.size() > kMidiDeviceNameMax) {
    // Cut like every back end must: never inside a UTF-8 sequence.
    std::size_t cut = kMidiDeviceNameMax;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return kMidiOk;
}

MidiResult RecordingDevice::Open(int id, MidiHandle& handle) {
  std::lock_guard lock(mutex_);
  ++open_calls_;
  const int count = static_cast<int>(names_.size());
  MidiResult result;
  if (auto it = open_results_.find(id); it != open_results_.end())
    result = it->second;
  else if (id == kMidiMapper)
    result = count > 0 ? kMidiOk : kMidiBadDeviceId;
  else
    result = (id >= 0 && id < count) ? kMidiOk : kMidiBadDeviceId;
  handle = 0;
  if (result == kMidiOk) {
    handle = next_handle_++;
    open_.emplace_back(handle, id);
  }
  Append(RecordedMessage::rkOpen, id, handle, result);
  return result;
}

MidiResult RecordingDevice::ShortMessage(MidiHandle handle, std::uint32_t message, MidiTime due) {
  std::lock_guard lock(mutex_);
  const int* device = FindOpen(handle);
  if (!device) return kMidiInvalidHandle;
  if (short_result_ != kMidiOk) return short_result_;
  ++short_count_;
  Append(RecordedMessage::rkShort, *device, handle, message, &due);
  return kMidiOk;
}

MidiResult RecordingDevice::PrepareLongMessage(MidiHandle handle, const std::uint8_t* data,
                                               std::size_t length) {
  std::lock_guard lock(mutex_);
  if (!FindOpen(handle)) return kMidiInvalidHandle;
  if (data == nullptr || length == 0) return kMidiInvalidParam;
  return prepare_result_;
}

MidiResult RecordingDevice::SendLongMessage(MidiHandle handle, const std::uint8_t* data,
                                            std::size_t length) {
  std::lock_guard lock(mutex_);
  const int* device = FindOpen(handle);
  if (!device) return kMidiInvalidHandle;
  if (data == nullptr || length == 0) return kMidiInvalidParam;
  if (send_long_result_ != kMidiOk) return send_long_result_;
  last_long_sent_ = Clock::now();
  busy_calls_left_ = busy_calls_;
  if (logging_) {
    Append(RecordedMessage::rkLong, *device, handle, 0);
    log_.back().Bytes.assign(data, data + length);
  }
  return kMidiOk;
}

MidiResult RecordingDevice::UnprepareLongMessage(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  ++unprepare_calls_;
  if (!FindOpen(handle)) return kMidiInvalidHandle;
  if (busy_calls_left_ > 0) {
    --busy_calls_left_;
    return kMidiStillPlaying;
  }
  if (Clock::now() - last_long_sent_ < busy_for_) return kMidiStillPlaying;
  return kMidiOk;
}

void RecordingDevice::SetLatency(MidiClock::duration latency) {
  std::lock_guard lock(mutex_);
  latency_ = latency;
}

MidiClock::duration RecordingDevice::Latency(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  return FindOpen(handle) != nullptr ? latency_ : MidiClock::duration{};
}

MidiResult RecordingDevice::Reset(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  ++reset_calls_;
  const int* device = FindOpen(handle);
  if (!device) return kMidiInvalidHandle;
  Append(RecordedMessage::rkReset, *device, handle, 0);
  return kMidiOk;
}

MidiResult RecordingDevice::Close(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  ++close_calls_;
  const auto it = std::find_if(open_.begin(), open_.end(),
                               [handle](const auto& entry) { return entry.first == handle; });
  if (it == open_.end()) {
    ++invalid_handle_calls_;
    return kMidiInvalidHandle;
  }
  const int device = it->second;
  open_.erase(it);
  Append(RecordedMessage::rkClose, device, handle, 0);
  return kMidiOk;
}

const int* RecordingDevice::FindOpen(MidiHandle handle) {
  for (const auto& [open_handle, device] : open_)
    if (open_handle == handle) return &device;
  ++invalid_handle_calls_;
  return nullptr;
}

void RecordingDevice::Append(RecordedMessage::TKind kind, int device, MidiHandle handle,
                             std::uint32_t word, const MidiTime* due) {
  if (!logging_) return;
  RecordedMessage& m = log_.emplace_back();
  m.Kind = kind;
  m.Time = Clock::now();
  m.Due = due != nullptr ? *due : m.Time;
  m.Thread = std::this_thread::get_id();
  m.Device = device;
  m.Handle = handle;
  m.Word = word;
}
