#include "midi/AlsaSeqDevice.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <tuple>

#include "midi/DeviceName.h"

namespace {

constexpr char kOwnClientName[] = "Velmora Drum Style Editor";
constexpr char kOwnPortName[] = "MIDI out";
constexpr int kChannels = 16;
constexpr char kSequencerDevice[] = "/dev/snd/seq";

snd_seq_t* AsSeq(void* seq) { return static_cast<snd_seq_t*>(seq); }

}  // namespace

bool IsAlsaSeqOutputPort(const AlsaSeqPortInfo& port, int own_client) {
  return port.Writable && port.SubscribableForWrite && !port.NoExport &&
         port.Client != own_client && port.Client != kAlsaSeqSystemClient;
}

std::vector<AlsaSeqPortInfo> SelectAlsaSeqOutputs(std::vector<AlsaSeqPortInfo> ports,
                                                  int own_client) {
  std::erase_if(ports, [own_client](const AlsaSeqPortInfo& port) {
    return !IsAlsaSeqOutputPort(port, own_client);
  });
  std::stable_sort(
      ports.begin(), ports.end(), [](const AlsaSeqPortInfo& a, const AlsaSeqPortInfo& b) {
        const bool a_through = a.ClientName == kAlsaSeqThroughClientName;
        const bool b_through = b.ClientName == kAlsaSeqThroughClientName;
        return std::tie(a_through, a.Client, a.Port) < std::tie(b_through, b.Client, b.Port);
      });
  return ports;
}

std::string AlsaSeqDeviceName(const AlsaSeqPortInfo& port) {
  const std::string& name = port.PortName.empty() ? port.ClientName : port.PortName;
  return CutUtf8(name, kMidiDeviceNameMax);
}

MidiResult AlsaErrorToMidiResult(int error) {
  if (error >= 0) return kMidiOk;
  switch (-error) {
    case EBUSY:
      return kMidiAllocated;
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return kMidiNoDevice;
    case ENOMEM:
    case ENOSPC:
      return kMidiNoMemory;
    case EPERM:
    case EACCES:
      return kMidiNotEnabled;
    case EINVAL:
      return kMidiInvalidParam;
    case EAGAIN:
      return kMidiNotReady;
    case ENOSYS:
    case EOPNOTSUPP:
      return kMidiNotSupported;
    default:
      return kMidiError;
  }
}

AlsaSeqShortEvent DecodeShortMessage(std::uint32_t message) {
  const int status = message & 0xFF;
  const int data1 = (message >> 8) & 0x7F;
  const int data2 = (message >> 16) & 0x7F;
  AlsaSeqShortEvent event;
  if (status < 0x80 || status >= 0xF0) return event;
  event.Channel = static_cast<std::uint8_t>(status & 0x0F);
  event.Param = data1;
  event.Value = data2;
  switch (status & 0xF0) {
    case 0x80:
      event.Kind = AlsaSeqShortEvent::ekNoteOff;
      break;
    case 0x90:
      event.Kind = AlsaSeqShortEvent::ekNoteOn;
      break;
    case 0xA0:
      event.Kind = AlsaSeqShortEvent::ekKeyPressure;
      break;
    case 0xB0:
      event.Kind = AlsaSeqShortEvent::ekController;
      break;
    case 0xC0:
      event.Kind = AlsaSeqShortEvent::ekProgramChange;
      event.Param = 0;
      event.Value = data1;
      break;
    case 0xD0:
      event.Kind = AlsaSeqShortEvent::ekChannelPressure;
      event.Param = 0;
      event.Value = data1;
      break;
    default:  // 0xE0
      event.Kind = AlsaSeqShortEvent::ekPitchBend;
      event.Param = 0;
      event.Value = (data1 | data2 << 7) - 8192;
      break;
  }
  return event;
}

AlsaSeqQueueTime AlsaSeqDeliveryTime(MidiTime due, MidiTime queue_start) {
  const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(due - queue_start) +
                  std::chrono::nanoseconds(kAlsaSeqLatency);
  if (at.count() <= 0) return {};
  return {static_cast<unsigned>(at.count() / 1000000000),
          static_cast<unsigned>(at.count() % 1000000000)};
}

AlsaSeqDevice::AlsaSeqDevice(const std::string& sequencer) {
  // The machine has no sequencer: say nothing, unlike ALSA, which would
  // print its failure to open the device on every start.
  std::error_code error;
  if (sequencer == "default" && !std::filesystem::exists(kSequencerDevice, error)) {
    sequencer_result_ = kMidiNoDevice;
    return;
  }
  snd_seq_t* seq = nullptr;
  const int r = snd_seq_open(&seq, sequencer.c_str(), SND_SEQ_OPEN_OUTPUT, 0);
  if (r < 0) {
    sequencer_result_ = AlsaErrorToMidiResult(r);
    return;
  }
  seq_ = seq;
  snd_seq_set_client_name(seq, kOwnClientName);
  own_client_ = snd_seq_client_id(seq);
  // A queue's real-time clock is the kernel's monotonic one, as ours is.
  queue_ = snd_seq_alloc_named_queue(seq, kOwnClientName);
  if (queue_ >= 0 && snd_seq_start_queue(seq, queue_, nullptr) >= 0 &&
      snd_seq_drain_output(seq) >= 0) {
    queue_start_ = MidiClock::now();
  } else {
    queue_ = -1;  // send everything directly
  }
  ListPorts();
}

AlsaSeqDevice::~AlsaSeqDevice() {
  std::lock_guard lock(mutex_);
  if (seq_ == nullptr) return;
  for (const Connection& connection : open_) {
    snd_seq_disconnect_to(AsSeq(seq_), connection.OwnPort, connection.Client, connection.Port);
    snd_seq_delete_simple_port(AsSeq(seq_), connection.OwnPort);
  }
  if (queue_ >= 0) snd_seq_free_queue(AsSeq(seq_), queue_);
  snd_seq_close(AsSeq(seq_));
}

void AlsaSeqDevice::ListPorts() {
  snd_seq_t* seq = AsSeq(seq_);
  snd_seq_client_info_t* client_info = nullptr;
  snd_seq_port_info_t* port_info = nullptr;
  snd_seq_client_info_alloca(&client_info);
  snd_seq_port_info_alloca(&port_info);
  std::vector<AlsaSeqPortInfo> found;
  snd_seq_client_info_set_client(client_info, -1);
  while (snd_seq_query_next_client(seq, client_info) >= 0) {
    const int client = snd_seq_client_info_get_client(client_info);
    snd_seq_port_info_set_client(port_info, client);
    snd_seq_port_info_set_port(port_info, -1);
    while (snd_seq_query_next_port(seq, port_info) >= 0) {
      const unsigned caps = snd_seq_port_info_get_capability(port_info);
      AlsaSeqPortInfo port;
      port.Client = client;
      port.Port = snd_seq_port_info_get_port(port_info);
      port.Writable = (caps & SND_SEQ_PORT_CAP_WRITE) != 0;
      port.SubscribableForWrite = (caps & SND_SEQ_PORT_CAP_SUBS_WRITE) != 0;
      port.NoExport = (caps & SND_SEQ_PORT_CAP_NO_EXPORT) != 0;
      port.ClientName = snd_seq_client_info_get_name(client_info);
      port.PortName = snd_seq_port_info_get_name(port_info);
      found.push_back(std::move(port));
    }
  }
  ports_ = SelectAlsaSeqOutputs(std::move(found), own_client_);
}

int AlsaSeqDevice::DeviceCount() { return static_cast<int>(ports_.size()); }

MidiResult AlsaSeqDevice::DeviceName(int id, std::string& name) {
  if (id < 0 || id >= DeviceCount()) return kMidiBadDeviceId;
  name = AlsaSeqDeviceName(ports_[id]);
  return kMidiOk;
}

const AlsaSeqDevice::Connection* AlsaSeqDevice::FindOpen(MidiHandle handle) const {
  for (const Connection& connection : open_) {
    if (handle != 0 && connection.Handle == handle) return &connection;
  }
  return nullptr;
}

// Each open gets a port of its own, so two open devices never hear each
// other's messages.
MidiResult AlsaSeqDevice::Open(int id, MidiHandle& handle) {
  handle = 0;
  if (id == kMidiMapper) id = 0;
  if (id < 0 || id >= DeviceCount()) return kMidiBadDeviceId;
  std::lock_guard lock(mutex_);
  snd_seq_t* seq = AsSeq(seq_);
  const int own_port = snd_seq_create_simple_port(
      seq, kOwnPortName, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (own_port < 0) return AlsaErrorToMidiResult(own_port);
  const AlsaSeqPortInfo& target = ports_[id];
  if (const int r = snd_seq_connect_to(seq, own_port, target.Client, target.Port); r < 0) {
    snd_seq_delete_simple_port(seq, own_port);
    return AlsaErrorToMidiResult(r);
  }
  open_.push_back({++last_handle_, own_port, target.Client, target.Port});
  handle = last_handle_;
  return kMidiOk;
}

MidiResult AlsaSeqDevice::SendShort(const Connection& connection, std::uint32_t message,
                                     const MidiTime* due) {
  const AlsaSeqShortEvent decoded = DecodeShortMessage(message);
  snd_seq_event_t event;
  snd_seq_ev_clear(&event);
  const int channel = decoded.Channel;
  switch (decoded.Kind) {
    case AlsaSeqShortEvent::ekNone:
      return (message & 0x80) != 0 ? kMidiNotSupported : kMidiInvalidParam;
    case AlsaSeqShortEvent::ekNoteOff:
      snd_seq_ev_set_noteoff(&event, channel, decoded.Param, decoded.Value);
      break;
    case AlsaSeqShortEvent::ekNoteOn:
      snd_seq_ev_set_noteon(&event, channel, decoded.Param, decoded.Value);
      break;
    case AlsaSeqShortEvent::ekKeyPressure:
      snd_seq_ev_set_keypress(&event, channel, decoded.Param, decoded.Value);
      break;
    case AlsaSeqShortEvent::ekController:
      snd_seq_ev_set_controller(&event, channel, decoded.Param, decoded.Value);
      break;
    case AlsaSeqShortEvent::ekProgramChange:
      snd_seq_ev_set_pgmchange(&event, channel, decoded.Value);
      break;
    case AlsaSeqShortEvent::ekChannelPressure:
      snd_seq_ev_set_chanpress(&event, channel, decoded.Value);
      break;
    case AlsaSeqShortEvent::ekPitchBend:
      snd_seq_ev_set_pitchbend(&event, channel, decoded.Value);
      break;
  }
  snd_seq_ev_set_source(&event, connection.OwnPort);
  snd_seq_ev_set_subs(&event);
  if (due != nullptr && queue_ >= 0) {
    const AlsaSeqQueueTime at = AlsaSeqDeliveryTime(*due, queue_start_);
    snd_seq_real_time_t time{at.Seconds, at.Nanoseconds};
    snd_seq_ev_schedule_real(&event, queue_, 0, &time);
  } else {
    snd_seq_ev_set_direct(&event);
  }
  snd_seq_t* seq = AsSeq(seq_);
  int r = snd_seq_event_output(seq, &event);
  if (r >= 0) r = snd_seq_drain_output(seq);
  return AlsaErrorToMidiResult(r);
}

void AlsaSeqDevice::DropScheduled() {
  if (queue_ < 0) return;
  snd_seq_t* seq = AsSeq(seq_);
  snd_seq_drop_output(seq);
  snd_seq_remove_events_t* remove = nullptr;
  snd_seq_remove_events_alloca(&remove);
  snd_seq_remove_events_set_queue(remove, queue_);
  snd_seq_remove_events_set_condition(remove, SND_SEQ_REMOVE_OUTPUT);
  snd_seq_remove_events(seq, remove);
}

MidiResult AlsaSeqDevice::ShortMessage(MidiHandle handle, std::uint32_t message, MidiTime due) {
  std::lock_guard lock(mutex_);
  const Connection* connection = FindOpen(handle);
  if (connection == nullptr) return kMidiInvalidHandle;
  return SendShort(*connection, message, &due);
}

MidiResult AlsaSeqDevice::PrepareLongMessage(MidiHandle handle, const std::uint8_t* data,
                                             std::size_t length) {
  std::lock_guard lock(mutex_);
  if (FindOpen(handle) == nullptr) return kMidiInvalidHandle;
  if (data == nullptr || length == 0) return kMidiInvalidParam;
  return kMidiOk;
}

// Written straight through to the kernel, so the message is complete when
// this returns and the caller's buffer is free at once.
MidiResult AlsaSeqDevice::SendLongMessage(MidiHandle handle, const std::uint8_t* data,
                                          std::size_t length) {
  std::lock_guard lock(mutex_);
  const Connection* connection = FindOpen(handle);
  if (connection == nullptr) return kMidiInvalidHandle;
  if (data == nullptr || length == 0) return kMidiInvalidParam;
  snd_seq_event_t event;
  snd_seq_ev_clear(&event);
  snd_seq_ev_set_sysex(&event, static_cast<unsigned>(length),
                       const_cast<std::uint8_t*>(data));  // ALSA only reads it
  snd_seq_ev_set_source(&event, connection->OwnPort);
  snd_seq_ev_set_subs(&event);
  snd_seq_ev_set_direct(&event);
  snd_seq_t* seq = AsSeq(seq_);
  int r = snd_seq_event_output(seq, &event);
  if (r >= 0) r = snd_seq_drain_output(seq);
  return AlsaErrorToMidiResult(r);
}

MidiResult AlsaSeqDevice::UnprepareLongMessage(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  return FindOpen(handle) != nullptr ? kMidiOk : kMidiInvalidHandle;
}

// Pedals up and all notes off on every channel: what a device reset does.
MidiClock::duration AlsaSeqDevice::Latency(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  return FindOpen(handle) != nullptr ? MidiClock::duration(kAlsaSeqLatency) : MidiClock::duration{};
}

MidiResult AlsaSeqDevice::Reset(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  const Connection* connection = FindOpen(handle);
  if (connection == nullptr) return kMidiInvalidHandle;
  DropScheduled();
  MidiResult result = kMidiOk;
  for (int channel = 0; channel < kChannels; ++channel) {
    for (int controller : {64, 66, 123}) {
      const MidiResult r =
          SendShort(*connection, static_cast<std::uint32_t>(0xB0 | channel | controller << 8));
      if (result == kMidiOk) result = r;
    }
  }
  return result;
}

MidiResult AlsaSeqDevice::Close(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  const Connection* connection = FindOpen(handle);
  if (connection == nullptr) return kMidiInvalidHandle;
  DropScheduled();
  snd_seq_t* seq = AsSeq(seq_);
  snd_seq_disconnect_to(seq, connection->OwnPort, connection->Client, connection->Port);
  const int r = snd_seq_delete_simple_port(seq, connection->OwnPort);
  std::erase_if(open_, [handle](const Connection& c) { return c.Handle == handle; });
  return AlsaErrorToMidiResult(r);
}
