#include "midi/MidiOut.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// General MIDI System On, to all devices.
constexpr std::uint8_t GMSystemOnMessage[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

// How long a long message may keep the sender waiting for the driver.
constexpr auto kLongMessageWait = std::chrono::milliseconds(30);
// Gives a device time to come out of its General MIDI reset.
constexpr auto kResetSynthPause = std::chrono::milliseconds(50);

constexpr char kNoDeviceText[] = "没有MIDI输出设备!";

std::string OpenErrorTextFor(MidiResult result, const std::string& device_name) {
  if (result == kMidiOk) return {};
  if (result == kMidiAllocated)
    return std::string("下列MIDI输出设备已被占用:") + '\r' + device_name + '\r' +
           "你可以关闭其他使用该MIDI设备的程序，" + '\r' + "然后再次选择该MIDI设备；" + '\r' +
           "或者选择别的未被占用的MIDI输出设备。";
  return std::string("打开下列MIDI输出设备时出现错误") + '\r' + device_name + '\r' + "错误号：" +
         std::to_string(result);
}

}  // namespace

TMidiOut::TMidiOut(MidiDeviceLayer& devices, TMidiOutOptions options)
    : devices_(devices),
      options_(std::move(options)),
      device_count_(std::max(0, devices.DeviceCount())),
      held_(options_.SelectOnOwnThread && options_.HoldSelections) {
  for (auto& channel : note_table_) channel.fill(-1);
  device_caps_.reserve(device_count_);
  for (int i = 0; i < device_count_; ++i) {
    std::string name;
    last_result_ = devices_.DeviceName(i, name);
    device_caps_.push_back(last_result_ == kMidiOk ? name : std::string());
  }
  if (options_.SelectOnOwnThread) device_thread_ = std::thread([this] { RunSelections(); });
  SetDevID(options_.DefaultMidiOutDevID);
}

TMidiOut::~TMidiOut() {
  if (!device_thread_.joinable()) {
    auto held = Hold();
    CloseHeld();
    return;
  }
  {
    auto held = Hold();
    stopping_ = true;
    pending_ -= static_cast<int>(queued_.size());
    queued_.clear();
  }
  selection_wake_.notify_all();
  device_thread_.join();
}

std::unique_lock<std::mutex> TMidiOut::Hold() const { return std::unique_lock(mutex_); }

// --- Public operations ---

void TMidiOut::Close() {
  auto held = Hold();
  WaitForSelections(held);
  CloseHeld();
}

void TMidiOut::InitControllers() {
  auto held = Hold();
  WaitForSelections(held);
  InitControllersHeld();
}

void TMidiOut::InitController(int channel) {
  auto held = Hold();
  WaitForSelections(held);
  InitControllerHeld(channel);
}

void TMidiOut::NoteOn(int channel, int note, int volume, TMidiDue due) {
  if (channel < 0 || channel > 15 || note < 0 || note > 127 || volume < 0) return;
  volume = std::min(volume, 127);
  TNoteEventCall event;
  {
    auto held = Hold();
    if (changing_device_) return;
    last_result_ =
        SendShortMessage(static_cast<std::uint8_t>(0x90 + channel), static_cast<std::uint8_t>(note),
                         static_cast<std::uint8_t>(volume), due, &event);
  }
  FireNoteEvent(event);
}

void TMidiOut::NoteOff(int channel, int note, TMidiDue due) {
  if (channel < 0 || channel > 15 || note < 0 || note > 127) return;
  TNoteEventCall event;
  {
    auto held = Hold();
    if (changing_device_) return;
    last_result_ = SendShortMessage(static_cast<std::uint8_t>(0x80 + channel),
                                    static_cast<std::uint8_t>(note), 0x40, due, &event);
  }
  FireNoteEvent(event);
}

void TMidiOut::ChangeProgramNum(std::uint8_t channel, std::uint8_t program, TMidiDue due) {
  auto held = Hold();
  if (changing_device_) return;
  last_result_ = SendShortMessage(static_cast<std::uint8_t>(0xC0 + channel), program, 0, due);
}

void TMidiOut::Reset() {
  auto held = Hold();
  WaitForSelections(held);
  ClearNoteTable();
  if (handle_ != 0) devices_.Reset(handle_);
}

MidiResult TMidiOut::GetLastResult() const { return last_result_.load(); }

MidiHandle TMidiOut::hMidiOut() const {
  auto held = Hold();
  return handle_;
}

void TMidiOut::SethMidiOut(MidiHandle handle) {
  auto held = Hold();
  WaitForSelections(held);
  handle_ = handle;
}

int TMidiOut::DevID() const {
  auto held = Hold();
  return dev_id_;
}

// The selection runs without the mutex: its pauses (the close delay and
// the reset's) would otherwise stall the engine's worker and shift its beat.
// Meanwhile notes from other threads go nowhere and leave NoteTable alone, so
// neither device is left with a note that nothing will turn off.
void TMidiOut::SetDevID(int id) {
  {
    auto held = Hold();
    ++pending_;
    if (options_.SelectOnOwnThread) {
      queued_.push_back(id);
      selection_wake_.notify_all();
      return;
    }
  }
  Select(id);
  FinishSelection();
}

bool TMidiOut::Selecting() const {
  auto held = Hold();
  return pending_ > 0;
}

void TMidiOut::BeginSelections() {
  {
    auto held = Hold();
    if (!held_) return;
    held_ = false;
  }
  selection_wake_.notify_all();
}

std::uint8_t TMidiOut::MidiTotalVolume() const {
  auto held = Hold();
  return midi_total_volume_;
}

void TMidiOut::SetMidiTotalVolume(std::uint8_t volume) {
  auto held = Hold();
  WaitForSelections(held);
  SendMasterVolume(volume);
  midi_total_volume_ = volume;
}

int TMidiOut::TotalFineTune() const {
  auto held = Hold();
  return total_fine_tune_;
}

void TMidiOut::SetTotalFineTune(int cents) {
  auto held = Hold();
  WaitForSelections(held);
  cents = std::clamp(cents, -100, 100);
  SendFineTune(cents);
  total_fine_tune_ = static_cast<std::int8_t>(cents);
}

bool TMidiOut::PercussMode() const {
  auto held = Hold();
  return percuss_mode_;
}

void TMidiOut::SetPercussMode(bool on) {
  auto held = Hold();
  percuss_mode_ = on;
}

MidiClock::duration TMidiOut::Latency() const {
  auto held = Hold();
  if (changing_device_ || handle_ == 0) return {};
  return devices_.Latency(handle_);
}

std::string TMidiOut::OpenErrorText() const {
  auto held = Hold();
  return open_error_text_;
}

TChannelNotesType TMidiOut::ChannelNotes(int channel) const {
  TChannelNotesType notes;
  notes.fill(-1);
  if (channel < 0 || channel >= kMidiChannels) return notes;
  auto held = Hold();
  // Mid-change the table belongs to the selection, and is emptied by it.
  return changing_device_ ? notes : note_table_[channel];
}

TNoteTableType TMidiOut::NoteTable() const {
  auto held = Hold();
  if (!changing_device_) return note_table_;
  TNoteTableType empty;
  for (auto& channel : empty) channel.fill(-1);
  return empty;
}

// --- Device selection ---

void TMidiOut::Select(int id) {
  {
    auto held = Hold();
    changing_device_ = true;
  }
  if (OpenDevice(id)) ResetSynth();
  auto held = Hold();
  ClearNoteTable();
  changing_device_ = false;
}

void TMidiOut::FinishSelection() {
  {
    auto held = Hold();
    --pending_;
    // A selection cut short by the destructor reports nothing: the
    // component is going away.
    if (stopping_) return;
  }
  selection_done_.notify_all();
  if (options_.OnDeviceSelected) options_.OnDeviceSelected(this);
}

void TMidiOut::RunSelections() {
  for (;;) {
    int id = kMidiMapper;
    {
      auto held = Hold();
      selection_wake_.wait(held, [this] { return stopping_ || (!held_ && !queued_.empty()); });
      if (stopping_) break;
      id = queued_.front();
      queued_.pop_front();
    }
    Select(id);
    FinishSelection();
  }
  // All notes off and the device closed where the selections ran; no close
  // delay, since no open follows in this process.
  {
    auto held = Hold();
    changing_device_ = true;
  }
  CloseDevice();
  auto held = Hold();
  ClearNoteTable();
}

bool TMidiOut::OpenDevice(int id) {
  CloseDevice();
  if (!PauseUntil(reopen_at_)) return false;
  MidiHandle handle = 0;
  const MidiResult result = devices_.Open(id, handle);
  last_result_ = result;
  if (result != kMidiOk) handle = 0;
  {
    auto held = Hold();
    dev_id_ = id;
    handle_ = handle;
  }
  InitControllersHeld();

  // The layer is only ever given -1..DeviceCount()-1 by the editor; another
  // number fails to open above and must not index past the names.
  std::string name;
  if (id == kMidiMapper)
    name = "MIDI Mapper";
  else if (id >= 0 && id < device_count_)
    name = device_caps_[id];

  std::string text;
  if (device_count_ == 0) {
    if (handle != 0) devices_.Close(handle);
    handle = 0;
    text = kNoDeviceText;
  } else {
    text = OpenErrorTextFor(result, name);
  }
  auto held = Hold();
  handle_ = handle;
  open_error_text_ = std::move(text);
  return true;
}

void TMidiOut::CloseDevice() {
  // Only a selection or the owner with none running writes the handle, so
  // reading it here needs no lock.
  const MidiHandle handle = handle_;
  if (handle == 0) return;
  ReleaseDevice(handle);
  auto held = Hold();
  handle_ = 0;
}

void TMidiOut::CloseHeld() {
  if (handle_ == 0) return;
  ReleaseDevice(handle_);
  handle_ = 0;
  ClearNoteTable();
}

void TMidiOut::ReleaseDevice(MidiHandle handle) {
  last_result_ = devices_.Reset(handle);
  last_result_ = devices_.Close(handle);
  reopen_at_ =
      MidiClock::now() + std::chrono::milliseconds(std::max(0, options_.MidiOutCloseDelay));
}

bool TMidiOut::PauseUntil(MidiClock::time_point until) {
  auto held = Hold();
  return !selection_wake_.wait_until(held, until, [this] { return stopping_; });
}

void TMidiOut::WaitForSelections(std::unique_lock<std::mutex>& held) {
  // Held selections would never end: a setting that needs them begins them.
  if (held_ && pending_ > 0) {
    held_ = false;
    selection_wake_.notify_all();
  }
  selection_done_.wait(held, [this] { return pending_ == 0; });
}

// --- Notes (mutex held) ---

MidiResult TMidiOut::SendShortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                                      TMidiDue due, TNoteEventCall* event) {
  // With no device the platform answers an invalid handle; keep that answer
  // rather than report a message nobody received as sent.
  MidiResult result = kMidiInvalidHandle;
  if (handle_ != 0) {
    const std::uint32_t word = status | (std::uint32_t{data1} << 8) | (std::uint32_t{data2} << 16);
    result = devices_.ShortMessage(handle_, word, due ? *due : MidiClock::now());
  }
  const TNoteEventCall call = TrackNoteMessage(status, data1, data2);
  if (event) *event = call;
  return result;
}

TMidiOut::TNoteEventCall TMidiOut::TrackNoteMessage(std::uint8_t status, std::uint8_t data1,
                                                    std::uint8_t data2) {
  TNoteEventCall call;
  const int channel = status & 0x0F;
  const int note = data1;
  TChannelNotesType& slots = note_table_[channel];
  if ((status & 0xF0) == 0x80) {
    const auto it = std::find(slots.begin(), slots.end(), note);
    if (it != slots.end()) *it = -1;
    call = {TNoteEventCall::neOff, channel, note, 0, IsChannelSilent(channel)};
  } else if ((status & 0xF0) == 0x90) {
    const auto it = std::find_if(slots.begin(), slots.end(), [](int slot) { return slot < 0; });
    if (it != slots.end()) *it = note;
    call = {TNoteEventCall::neOn, channel, note, data2, false};
  }
  return call;
}

bool TMidiOut::IsChannelSilent(int channel) const {
  const TChannelNotesType& slots = note_table_[channel];
  return std::all_of(slots.begin(), slots.end(), [](int slot) { return slot < 0; });
}

void TMidiOut::ClearNoteTable() {
  for (auto& channel : note_table_) channel.fill(-1);
}

void TMidiOut::FireNoteEvent(const TNoteEventCall& event) {
  if (event.Kind == TNoteEventCall::neOn && OnNoteOnEvent)
    OnNoteOnEvent(this, event.Channel, event.Note, event.Volume);
  else if (event.Kind == TNoteEventCall::neOff && OnNoteOffEvent)
    OnNoteOffEvent(this, event.Channel, event.Note, event.Silent);
}

// --- Controllers (mutex held) ---

void TMidiOut::InitControllersHeld() {
  for (int channel = 0; channel < kMidiChannels; ++channel) InitControllerHeld(channel);
}

void TMidiOut::InitControllerHeld(int channel) {
  ResetAllControllers(channel);
  SetChannelVolume(channel, 127);
  SetExpression(channel, 127);
  SetChorusDepth(channel, 0);
  SetReverbDepth(channel, 40);
  SetModulation(channel, 0);
  SetPan(channel, 0);
}

void TMidiOut::SendControlChange(int channel, int controller, int value) {
  last_result_ = SendShortMessage(static_cast<std::uint8_t>(0xB0 + channel),
                                  static_cast<std::uint8_t>(controller),
                                  static_cast<std::uint8_t>(value & 0xFF));
}

void TMidiOut::ResetAllControllers(int channel) { SendControlChange(channel, 0x79, 0); }
void TMidiOut::SetChannelVolume(int channel, int value) { SendControlChange(channel, 0x07, value); }
void TMidiOut::SetModulation(int channel, int value) { SendControlChange(channel, 0x01, value); }
void TMidiOut::SetChorusDepth(int channel, int value) { SendControlChange(channel, 0x5D, value); }
void TMidiOut::SetReverbDepth(int channel, int value) { SendControlChange(channel, 0x5B, value); }
void TMidiOut::SetExpression(int channel, int value) { SendControlChange(channel, 0x0B, value); }

void TMidiOut::SetPan(int channel, int pan) {
  SendControlChange(channel, 0x0A, std::clamp(pan, -64, 63) + 64);
}

void TMidiOut::SendRPN(int channel, int parameter, int value) {
  SendControlChange(channel, 0x65, parameter / 128);
  SendControlChange(channel, 0x64, parameter % 128);
  SendControlChange(channel, 0x06, value / 128);
  SendControlChange(channel, 0x26, value % 128);
  // RPN null, so later data entries change nothing.
  SendControlChange(channel, 0x65, 127);
  SendControlChange(channel, 0x64, 127);
}

void TMidiOut::SendFineTune(int cents) {
  // Nearest integer of cents * 8192 / 100; no cent value lands on a half.
  const int scaled = (cents * 8192 + (cents >= 0 ? 50 : -50)) / 100;
  const int fine = std::clamp(scaled + 8192, 0, 0x3FFF);
  for (int channel = 0; channel < kMidiChannels; ++channel)
    if (channel != 9) SendRPN(channel, 1, fine);  // the percussion channel keeps its tuning
}

void TMidiOut::SendMasterVolume(std::uint8_t volume) {
  const std::uint8_t message[] = {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, volume, 0xF7};
  SendSysEx(message);
}

void TMidiOut::ResetSynth() {
  SendSysEx(GMSystemOnMessage);
  if (!PauseUntil(MidiClock::now() + kResetSynthPause)) return;
  InitControllersHeld();
  // The settings change only while no selection runs: no lock to read them.
  SendMasterVolume(midi_total_volume_);
  SendFineTune(total_fine_tune_);
}

void TMidiOut::SendLongMessage(const std::uint8_t* buffer, std::size_t length) {
  if (handle_ == 0) return;
  last_result_ = devices_.PrepareLongMessage(handle_, buffer, length);
  if (last_result_ != kMidiOk) return;
  last_result_ = devices_.SendLongMessage(handle_, buffer, length);
  if (last_result_ != kMidiOk) return;
  // The layer has its own copy of the bytes, so giving up after the wait
  // leaves nothing dangling; the device finishes the message on its own.
  const auto start = std::chrono::steady_clock::now();
  do {
    last_result_ = devices_.UnprepareLongMessage(handle_);
  } while (last_result_ == kMidiStillPlaying &&
           std::chrono::steady_clock::now() - start <= kLongMessageWait);
}

void TMidiOut::SendSysEx(std::span<const std::uint8_t> message) {
  SendLongMessage(message.data(), message.size());
}
