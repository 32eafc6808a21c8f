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

std::string OpenErrorTextFor(TMidiResult result, const std::string& deviceName) {
  if (result == kMidiOk) return {};
  if (result == kMidiAllocated)
    return std::string("下列MIDI输出设备已被占用:") + '\r' + deviceName + '\r' +
           "你可以关闭其他使用该MIDI设备的程序，" + '\r' + "然后再次选择该MIDI设备；" + '\r' +
           "或者选择别的未被占用的MIDI输出设备。";
  return std::string("打开下列MIDI输出设备时出现错误") + '\r' + deviceName + '\r' + "错误号：" +
         std::to_string(result);
}

}  // namespace

TMidiOut::TMidiOut(TMidiDeviceLayer& devices, TMidiOutOptions options)
    : FDevices(devices),
      FOptions(std::move(options)),
      FDeviceCount(std::max(0, devices.DeviceCount())),
      FHeld(FOptions.SelectOnOwnThread && FOptions.HoldSelections) {
  for (auto& channel : FNoteTable) channel.fill(-1);
  FDeviceCaps.reserve(FDeviceCount);
  for (int i = 0; i < FDeviceCount; ++i) {
    std::string name;
    FLastResult = FDevices.DeviceName(i, name);
    FDeviceCaps.push_back(FLastResult == kMidiOk ? name : std::string());
  }
  if (FOptions.SelectOnOwnThread) FDeviceThread = std::thread([this] { RunSelections(); });
  SetDevID(FOptions.DefaultMidiOutDevID);
}

TMidiOut::~TMidiOut() {
  if (!FDeviceThread.joinable()) {
    auto held = Hold();
    CloseHeld();
    return;
  }
  {
    auto held = Hold();
    FStopping = true;
    FPending -= static_cast<int>(FQueued.size());
    FQueued.clear();
  }
  FSelectionWake.notify_all();
  FDeviceThread.join();
}

std::unique_lock<std::mutex> TMidiOut::Hold() const { return std::unique_lock(FMutex); }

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
    if (FChangingDevice) return;
    FLastResult =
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
    if (FChangingDevice) return;
    FLastResult = SendShortMessage(static_cast<std::uint8_t>(0x80 + channel),
                                   static_cast<std::uint8_t>(note), 0x40, due, &event);
  }
  FireNoteEvent(event);
}

void TMidiOut::ChangeProgramNum(std::uint8_t channel, std::uint8_t program, TMidiDue due) {
  auto held = Hold();
  if (FChangingDevice) return;
  FLastResult = SendShortMessage(static_cast<std::uint8_t>(0xC0 + channel), program, 0, due);
}

void TMidiOut::Reset() {
  auto held = Hold();
  WaitForSelections(held);
  ClearNoteTable();
  if (FHandle != 0) FDevices.Reset(FHandle);
}

TMidiResult TMidiOut::GetLastResult() const { return FLastResult.load(); }

TMidiHandle TMidiOut::hMidiOut() const {
  auto held = Hold();
  return FHandle;
}

void TMidiOut::SethMidiOut(TMidiHandle handle) {
  auto held = Hold();
  WaitForSelections(held);
  FHandle = handle;
}

int TMidiOut::DevID() const {
  auto held = Hold();
  return FDevId;
}

// The selection runs without the mutex: its pauses (the close delay and
// the reset's) would otherwise stall the engine's worker and shift its beat.
// Meanwhile notes from other threads go nowhere and leave NoteTable alone, so
// neither device is left with a note that nothing will turn off.
void TMidiOut::SetDevID(int id) {
  {
    auto held = Hold();
    ++FPending;
    if (FOptions.SelectOnOwnThread) {
      FQueued.push_back(id);
      FSelectionWake.notify_all();
      return;
    }
  }
  Select(id);
  FinishSelection();
}

bool TMidiOut::Selecting() const {
  auto held = Hold();
  return FPending > 0;
}

void TMidiOut::BeginSelections() {
  {
    auto held = Hold();
    if (!FHeld) return;
    FHeld = false;
  }
  FSelectionWake.notify_all();
}

std::uint8_t TMidiOut::MidiTotalVolume() const {
  auto held = Hold();
  return FMidiTotalVolume;
}

void TMidiOut::SetMidiTotalVolume(std::uint8_t volume) {
  auto held = Hold();
  WaitForSelections(held);
  SendMasterVolume(volume);
  FMidiTotalVolume = volume;
}

int TMidiOut::TotalFineTune() const {
  auto held = Hold();
  return FTotalFineTune;
}

void TMidiOut::SetTotalFineTune(int cents) {
  auto held = Hold();
  WaitForSelections(held);
  cents = std::clamp(cents, -100, 100);
  SendFineTune(cents);
  FTotalFineTune = static_cast<std::int8_t>(cents);
}

bool TMidiOut::PercussMode() const {
  auto held = Hold();
  return FPercussMode;
}

void TMidiOut::SetPercussMode(bool on) {
  auto held = Hold();
  FPercussMode = on;
}

TMidiClock::duration TMidiOut::Latency() const {
  auto held = Hold();
  if (FChangingDevice || FHandle == 0) return {};
  return FDevices.Latency(FHandle);
}

std::string TMidiOut::OpenErrorText() const {
  auto held = Hold();
  return FOpenErrorText;
}

TChannelNotesType TMidiOut::ChannelNotes(int channel) const {
  TChannelNotesType notes;
  notes.fill(-1);
  if (channel < 0 || channel >= kMidiChannels) return notes;
  auto held = Hold();
  // Mid-change the table belongs to the selection, and is emptied by it.
  return FChangingDevice ? notes : FNoteTable[channel];
}

TNoteTableType TMidiOut::NoteTable() const {
  auto held = Hold();
  if (!FChangingDevice) return FNoteTable;
  TNoteTableType empty;
  for (auto& channel : empty) channel.fill(-1);
  return empty;
}

// --- Device selection ---

void TMidiOut::Select(int id) {
  {
    auto held = Hold();
    FChangingDevice = true;
  }
  if (OpenDevice(id)) ResetSynth();
  auto held = Hold();
  ClearNoteTable();
  FChangingDevice = false;
}

void TMidiOut::FinishSelection() {
  {
    auto held = Hold();
    --FPending;
    // A selection cut short by the destructor reports nothing: the
    // component is going away.
    if (FStopping) return;
  }
  FSelectionDone.notify_all();
  if (FOptions.OnDeviceSelected) FOptions.OnDeviceSelected(this);
}

void TMidiOut::RunSelections() {
  for (;;) {
    int id = kMidiMapper;
    {
      auto held = Hold();
      FSelectionWake.wait(held, [this] { return FStopping || (!FHeld && !FQueued.empty()); });
      if (FStopping) break;
      id = FQueued.front();
      FQueued.pop_front();
    }
    Select(id);
    FinishSelection();
  }
  // All notes off and the device closed where the selections ran; no close
  // delay, since no open follows in this process.
  {
    auto held = Hold();
    FChangingDevice = true;
  }
  CloseDevice();
  auto held = Hold();
  ClearNoteTable();
}

bool TMidiOut::OpenDevice(int id) {
  CloseDevice();
  if (!PauseUntil(FReopenAt)) return false;
  TMidiHandle handle = 0;
  const TMidiResult result = FDevices.Open(id, handle);
  FLastResult = result;
  if (result != kMidiOk) handle = 0;
  {
    auto held = Hold();
    FDevId = id;
    FHandle = handle;
  }
  InitControllersHeld();

  // The layer is only ever given -1..DeviceCount()-1 by the editor; another
  // number fails to open above and must not index past the names.
  std::string name;
  if (id == kMidiMapper)
    name = "MIDI Mapper";
  else if (id >= 0 && id < FDeviceCount)
    name = FDeviceCaps[id];

  std::string text;
  if (FDeviceCount == 0) {
    if (handle != 0) FDevices.Close(handle);
    handle = 0;
    text = kNoDeviceText;
  } else {
    text = OpenErrorTextFor(result, name);
  }
  auto held = Hold();
  FHandle = handle;
  FOpenErrorText = std::move(text);
  return true;
}

void TMidiOut::CloseDevice() {
  // Only a selection or the owner with none running writes the handle, so
  // reading it here needs no lock.
  const TMidiHandle handle = FHandle;
  if (handle == 0) return;
  ReleaseDevice(handle);
  auto held = Hold();
  FHandle = 0;
}

void TMidiOut::CloseHeld() {
  if (FHandle == 0) return;
  ReleaseDevice(FHandle);
  FHandle = 0;
  ClearNoteTable();
}

void TMidiOut::ReleaseDevice(TMidiHandle handle) {
  FLastResult = FDevices.Reset(handle);
  FLastResult = FDevices.Close(handle);
  FReopenAt =
      TMidiClock::now() + std::chrono::milliseconds(std::max(0, FOptions.MidiOutCloseDelay));
}

bool TMidiOut::PauseUntil(TMidiClock::time_point until) {
  auto held = Hold();
  return !FSelectionWake.wait_until(held, until, [this] { return FStopping; });
}

void TMidiOut::WaitForSelections(std::unique_lock<std::mutex>& held) {
  // Held selections would never end: a setting that needs them begins them.
  if (FHeld && FPending > 0) {
    FHeld = false;
    FSelectionWake.notify_all();
  }
  FSelectionDone.wait(held, [this] { return FPending == 0; });
}

// --- Notes (mutex held) ---

TMidiResult TMidiOut::SendShortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                                       TMidiDue due, TNoteEventCall* event) {
  // With no device the platform answers an invalid handle; keep that answer
  // rather than report a message nobody received as sent.
  TMidiResult result = kMidiInvalidHandle;
  if (FHandle != 0) {
    const std::uint32_t word = status | (std::uint32_t{data1} << 8) | (std::uint32_t{data2} << 16);
    result = FDevices.ShortMessage(FHandle, word, due ? *due : TMidiClock::now());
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
  TChannelNotesType& slots = FNoteTable[channel];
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
  const TChannelNotesType& slots = FNoteTable[channel];
  return std::all_of(slots.begin(), slots.end(), [](int slot) { return slot < 0; });
}

void TMidiOut::ClearNoteTable() {
  for (auto& channel : FNoteTable) channel.fill(-1);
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
  FLastResult = SendShortMessage(static_cast<std::uint8_t>(0xB0 + channel),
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
  if (!PauseUntil(TMidiClock::now() + kResetSynthPause)) return;
  InitControllersHeld();
  // The settings change only while no selection runs: no lock to read them.
  SendMasterVolume(FMidiTotalVolume);
  SendFineTune(FTotalFineTune);
}

void TMidiOut::SendLongMessage(const std::uint8_t* buffer, std::size_t length) {
  if (FHandle == 0) return;
  FLastResult = FDevices.PrepareLongMessage(FHandle, buffer, length);
  if (FLastResult != kMidiOk) return;
  FLastResult = FDevices.SendLongMessage(FHandle, buffer, length);
  if (FLastResult != kMidiOk) return;
  // The layer has its own copy of the bytes, so giving up after the wait
  // leaves nothing dangling; the device finishes the message on its own.
  const auto start = std::chrono::steady_clock::now();
  do {
    FLastResult = FDevices.UnprepareLongMessage(FHandle);
  } while (FLastResult == kMidiStillPlaying &&
           std::chrono::steady_clock::now() - start <= kLongMessageWait);
}

void TMidiOut::SendSysEx(std::span<const std::uint8_t> message) {
  SendLongMessage(message.data(), message.size());
}
