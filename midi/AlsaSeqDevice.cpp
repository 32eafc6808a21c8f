/*
 * Implements the ALSA sequencer back end. The constructor opens the sequencer, names our client,
 * starts a queue of our own and lists the writable ports of other clients once into FPorts, whose
 * order gives the device ids. Open creates one own port per handle and subscribes it to the chosen
 * port, and FOpen maps handles to those ports. Short messages are decoded into sequencer events
 * and scheduled on the queue, or sent directly when there is none; system-exclusive messages go
 * out directly. Every call that looks up a handle holds FMutex, and FindOpen, SendShort and
 * DropScheduled rely on that.
 */
#include "midi/AlsaSeqDevice.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <tuple>

#include "midi/AlsaSeqPorts.h"
#include "midi/DeviceName.h"

namespace {

constexpr char kOwnPortName[] = "MIDI out";
constexpr int kChannels = 16;
constexpr char kSequencerDevice[] = "/dev/snd/seq";

snd_seq_t* AsSeq(void* seq) { return static_cast<snd_seq_t*>(seq); }

}  // namespace

bool IsAlsaSeqOutputPort(const TAlsaSeqPortInfo& port, int ownClient) {
  // Every test must hold. Our own client and the system client are matched by number, but our
  // input client only by its name.
  return port.Writable && port.SubscribableForWrite && !port.NoExport && port.Client != ownClient &&
         port.Client != kAlsaSeqSystemClient && port.ClientName != kAlsaSeqInputClientName;
}

std::vector<TAlsaSeqPortInfo> SelectAlsaSeqOutputs(std::vector<TAlsaSeqPortInfo> ports,
                                                   int ownClient) {
  std::erase_if(ports, [ownClient](const TAlsaSeqPortInfo& port) {
    return !IsAlsaSeqOutputPort(port, ownClient);
  });
  // false sorts before true, so the loop-back client goes last, and the stable sort keeps listing
  // order for equal keys. Example: 14:0 (Midi Through), 128:0 and 20:0 come out as 20:0, 128:0,
  // 14:0.
  std::stable_sort(
      ports.begin(), ports.end(), [](const TAlsaSeqPortInfo& a, const TAlsaSeqPortInfo& b) {
        const bool aThrough = a.ClientName == kAlsaSeqThroughClientName;
        const bool bThrough = b.ClientName == kAlsaSeqThroughClientName;
        return std::tie(aThrough, a.Client, a.Port) < std::tie(bThrough, b.Client, b.Port);
      });
  return ports;
}

std::string AlsaSeqDeviceName(const TAlsaSeqPortInfo& port) {
  const std::string& name = port.PortName.empty() ? port.ClientName : port.PortName;
  return CutUtf8(name, kMidiDeviceNameMax);
}

TMidiResult AlsaErrorToMidiResult(int error) {
  // ALSA reports errors as -errno, so the switch negates them; zero and positive results are
  // success, and any errno not listed becomes kMidiError.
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

TAlsaSeqShortEvent DecodeShortMessage(std::uint32_t message) {
  // Example: 0x7F4090 gives status 0x90, data1 0x40 and data2 0x7F, a note-on on channel 0 for
  // note 64 at velocity 127. Both data bytes are masked to seven bits.
  const int status = message & 0xFF;
  const int data1 = (message >> 8) & 0x7F;
  const int data2 = (message >> 16) & 0x7F;
  TAlsaSeqShortEvent event;
  // A data byte in the status position (below 0x80) or a system message (0xF0 and up) leaves Kind
  // as ekNone, which SendShort turns into an error result.
  if (status < 0x80 || status >= 0xF0) return event;
  event.Channel = static_cast<std::uint8_t>(status & 0x0F);
  event.Param = data1;
  event.Value = data2;
  switch (status & 0xF0) {
    case 0x80:
      event.Kind = TAlsaSeqShortEvent::ekNoteOff;
      break;
    case 0x90:
      event.Kind = TAlsaSeqShortEvent::ekNoteOn;
      break;
    case 0xA0:
      event.Kind = TAlsaSeqShortEvent::ekKeyPressure;
      break;
    case 0xB0:
      event.Kind = TAlsaSeqShortEvent::ekController;
      break;
    case 0xC0:
      event.Kind = TAlsaSeqShortEvent::ekProgramChange;
      // Program change and channel pressure carry their single data byte in data1, so it moves to
      // Value and Param is zeroed.
      event.Param = 0;
      event.Value = data1;
      break;
    case 0xD0:
      event.Kind = TAlsaSeqShortEvent::ekChannelPressure;
      event.Param = 0;
      event.Value = data1;
      break;
    default:  // 0xE0
      event.Kind = TAlsaSeqShortEvent::ekPitchBend;
      event.Param = 0;
      // The 14-bit bend is data1 low and data2 high, centred on 8192: 0x00 and 0x40 give 8192 -
      // 8192 = 0, and 0x7F, 0x7F give 16383 - 8192 = 8191.
      event.Value = (data1 | data2 << 7) - 8192;
      break;
  }
  return event;
}

TAlsaSeqQueueTime AlsaSeqDeliveryTime(TMidiTime due, TMidiTime queueStart) {
  // Example: a message due 1.5 s after the queue started is delivered at 1.51 s on the queue,
  // returned as {1, 510000000}.
  const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(due - queueStart) +
                  std::chrono::nanoseconds(kAlsaSeqLatency);
  // A message due more than kAlsaSeqLatency before the queue started would get a negative time, so
  // it gets queue time zero instead.
  if (at.count() <= 0) return {};
  return {static_cast<unsigned>(at.count() / 1000000000),
          static_cast<unsigned>(at.count() % 1000000000)};
}

TAlsaSeqDevice::TAlsaSeqDevice(const std::string& sequencer) {
  // The machine has no sequencer: say nothing, unlike ALSA, which would
  // print its failure to open the device on every start.
  std::error_code error;
  // Only the name "default" is checked against the device node; any other name goes straight to
  // snd_seq_open, whose error becomes the result.
  if (sequencer == "default" && !std::filesystem::exists(kSequencerDevice, error)) {
    FSequencerResult = kMidiNoDevice;
    return;
  }
  snd_seq_t* seq = nullptr;
  const int r = snd_seq_open(&seq, sequencer.c_str(), SND_SEQ_OPEN_OUTPUT, 0);
  if (r < 0) {
    FSequencerResult = AlsaErrorToMidiResult(r);
    return;
  }
  // FSeq is set only after a successful open; the early returns leave it null and FPorts empty, so
  // there are no devices to open.
  FSeq = seq;
  snd_seq_set_client_name(seq, kAlsaSeqOutputClientName);
  FOwnClient = snd_seq_client_id(seq);
  // A queue's real-time clock is the kernel's monotonic one, as ours is.
  FQueue = snd_seq_alloc_named_queue(seq, kAlsaSeqOutputClientName);
  // The queue's start is drained to the kernel before FQueueStart is read, so our clock and queue
  // time zero line up.
  if (FQueue >= 0 && snd_seq_start_queue(seq, FQueue, nullptr) >= 0 &&
      snd_seq_drain_output(seq) >= 0) {
    FQueueStart = TMidiClock::now();
  } else {
    // With FQueue at -1, SendShort never schedules and DropScheduled does nothing.
    FQueue = -1;  // send everything directly
  }
  ListPorts();
}

TAlsaSeqDevice::~TAlsaSeqDevice() {
  // Connections still open are unsubscribed and their ports deleted before the queue and the
  // sequencer handle are released.
  std::lock_guard lock(FMutex);
  if (FSeq == nullptr) return;
  for (const TConnection& connection : FOpen) {
    snd_seq_disconnect_to(AsSeq(FSeq), connection.OwnPort, connection.Client, connection.Port);
    snd_seq_delete_simple_port(AsSeq(FSeq), connection.OwnPort);
  }
  if (FQueue >= 0) snd_seq_free_queue(AsSeq(FSeq), FQueue);
  snd_seq_close(AsSeq(FSeq));
}

void TAlsaSeqDevice::ListPorts() {
  std::vector<TAlsaSeqPortInfo> found;
  // Capability bits become the flags IsAlsaSeqOutputPort tests; the names are moved out of the
  // temporary list.
  for (TAlsaSeqPortCaps& port : ListAlsaSeqPorts(AsSeq(FSeq))) {
    found.push_back({.Client = port.Client,
                     .Port = port.Port,
                     .Writable = (port.Capability & SND_SEQ_PORT_CAP_WRITE) != 0,
                     .SubscribableForWrite = (port.Capability & SND_SEQ_PORT_CAP_SUBS_WRITE) != 0,
                     .NoExport = (port.Capability & SND_SEQ_PORT_CAP_NO_EXPORT) != 0,
                     .ClientName = std::move(port.ClientName),
                     .PortName = std::move(port.PortName)});
  }
  FPorts = SelectAlsaSeqOutputs(std::move(found), FOwnClient);
}

int TAlsaSeqDevice::DeviceCount() { return static_cast<int>(FPorts.size()); }

TMidiResult TAlsaSeqDevice::DeviceName(int id, std::string& name) {
  if (id < 0 || id >= DeviceCount()) return kMidiBadDeviceId;
  name = AlsaSeqDeviceName(FPorts[id]);
  return kMidiOk;
}

const TAlsaSeqDevice::TConnection* TAlsaSeqDevice::FindOpen(TMidiHandle handle) const {
  for (const TConnection& connection : FOpen) {
    // Handle 0 never matches: it is what Open leaves on failure. Callers hold FMutex.
    if (handle != 0 && connection.Handle == handle) return &connection;
  }
  return nullptr;
}

// Each open gets a port of its own, so two open devices never hear each
// other's messages.
TMidiResult TAlsaSeqDevice::Open(int id, TMidiHandle& handle) {
  // Zeroed first so that every failure leaves the handle at 0.
  handle = 0;
  if (id == kMidiMapper) id = 0;
  // Without a sequencer FPorts is empty, so this returns before the null sequencer handle would be
  // used.
  if (id < 0 || id >= DeviceCount()) return kMidiBadDeviceId;
  std::lock_guard lock(FMutex);
  snd_seq_t* seq = AsSeq(FSeq);
  // Readable and subscribable for reading, our port can act as the source that is connected to the
  // target port.
  const int ownPort = snd_seq_create_simple_port(
      seq, kOwnPortName, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (ownPort < 0) return AlsaErrorToMidiResult(ownPort);
  const TAlsaSeqPortInfo& target = FPorts[id];
  if (const int r = snd_seq_connect_to(seq, ownPort, target.Client, target.Port); r < 0) {
    // The port just created is deleted, so a failed subscription leaves nothing behind.
    snd_seq_delete_simple_port(seq, ownPort);
    return AlsaErrorToMidiResult(r);
  }
  // Handles count up from 1 and are not reused while the object lives.
  FOpen.push_back({++FLastHandle, ownPort, target.Client, target.Port});
  handle = FLastHandle;
  return kMidiOk;
}

TMidiResult TAlsaSeqDevice::SendShort(const TConnection& connection, std::uint32_t message,
                                      const TMidiTime* due) {
  const TAlsaSeqShortEvent decoded = DecodeShortMessage(message);
  snd_seq_event_t event;
  snd_seq_ev_clear(&event);
  const int channel = decoded.Channel;
  switch (decoded.Kind) {
    case TAlsaSeqShortEvent::ekNone:
      // Bit 7 set means a system status byte, which is not sent as a short message; otherwise the
      // low byte is a data byte and the message is invalid.
      return (message & 0x80) != 0 ? kMidiNotSupported : kMidiInvalidParam;
    case TAlsaSeqShortEvent::ekNoteOff:
      snd_seq_ev_set_noteoff(&event, channel, decoded.Param, decoded.Value);
      break;
    case TAlsaSeqShortEvent::ekNoteOn:
      snd_seq_ev_set_noteon(&event, channel, decoded.Param, decoded.Value);
      break;
    case TAlsaSeqShortEvent::ekKeyPressure:
      snd_seq_ev_set_keypress(&event, channel, decoded.Param, decoded.Value);
      break;
    case TAlsaSeqShortEvent::ekController:
      snd_seq_ev_set_controller(&event, channel, decoded.Param, decoded.Value);
      break;
    case TAlsaSeqShortEvent::ekProgramChange:
      snd_seq_ev_set_pgmchange(&event, channel, decoded.Value);
      break;
    case TAlsaSeqShortEvent::ekChannelPressure:
      snd_seq_ev_set_chanpress(&event, channel, decoded.Value);
      break;
    case TAlsaSeqShortEvent::ekPitchBend:
      snd_seq_ev_set_pitchbend(&event, channel, decoded.Value);
      break;
  }
  snd_seq_ev_set_source(&event, connection.OwnPort);
  // Delivered to our port's subscribers, which is only the target, since each open has a port of
  // its own.
  snd_seq_ev_set_subs(&event);
  // ShortMessage always passes a time, so its messages are queued whenever the queue exists; Reset
  // passes none and its controllers go out at once.
  if (due != nullptr && FQueue >= 0) {
    const TAlsaSeqQueueTime at = AlsaSeqDeliveryTime(*due, FQueueStart);
    snd_seq_real_time_t time{at.Seconds, at.Nanoseconds};
    // The 0 selects absolute queue time, counted from the queue's start.
    snd_seq_ev_schedule_real(&event, FQueue, 0, &time);
  } else {
    snd_seq_ev_set_direct(&event);
  }
  snd_seq_t* seq = AsSeq(FSeq);
  int r = snd_seq_event_output(seq, &event);
  // Each event is drained at once, so it has reached the kernel when this returns; the drain's
  // result is the one reported.
  if (r >= 0) r = snd_seq_drain_output(seq);
  return AlsaErrorToMidiResult(r);
}

void TAlsaSeqDevice::DropScheduled() {
  if (FQueue < 0) return;
  snd_seq_t* seq = AsSeq(FSeq);
  // The events still in our output buffer go first, then those already in the kernel for our
  // queue. The queue is shared by every connection, so the pending events of all of them are
  // removed.
  snd_seq_drop_output(seq);
  snd_seq_remove_events_t* remove = nullptr;
  snd_seq_remove_events_alloca(&remove);
  snd_seq_remove_events_set_queue(remove, FQueue);
  snd_seq_remove_events_set_condition(remove, SND_SEQ_REMOVE_OUTPUT);
  snd_seq_remove_events(seq, remove);
}

TMidiResult TAlsaSeqDevice::ShortMessage(TMidiHandle handle, std::uint32_t message, TMidiTime due) {
  std::lock_guard lock(FMutex);
  const TConnection* connection = FindOpen(handle);
  if (connection == nullptr) return kMidiInvalidHandle;
  return SendShort(*connection, message, &due);
}

TMidiResult TAlsaSeqDevice::PrepareLongMessage(TMidiHandle handle, const std::uint8_t* data,
                                               std::size_t length) {
  std::lock_guard lock(FMutex);
  if (FindOpen(handle) == nullptr) return kMidiInvalidHandle;
  // Nothing is prepared: only the handle and the buffer are checked, the same checks
  // SendLongMessage repeats.
  if (data == nullptr || length == 0) return kMidiInvalidParam;
  return kMidiOk;
}

// Written straight through to the kernel, so the message is complete when
// this returns and the caller's buffer is free at once.
TMidiResult TAlsaSeqDevice::SendLongMessage(TMidiHandle handle, const std::uint8_t* data,
                                            std::size_t length) {
  std::lock_guard lock(FMutex);
  const TConnection* connection = FindOpen(handle);
  if (connection == nullptr) return kMidiInvalidHandle;
  if (data == nullptr || length == 0) return kMidiInvalidParam;
  snd_seq_event_t event;
  snd_seq_ev_clear(&event);
  snd_seq_ev_set_sysex(&event, static_cast<unsigned>(length),
                       const_cast<std::uint8_t*>(data));  // ALSA only reads it
  snd_seq_ev_set_source(&event, connection->OwnPort);
  snd_seq_ev_set_subs(&event);
  // Direct, not queued, so a system-exclusive message can reach the port before short messages
  // still waiting out kAlsaSeqLatency on the queue.
  snd_seq_ev_set_direct(&event);
  snd_seq_t* seq = AsSeq(FSeq);
  int r = snd_seq_event_output(seq, &event);
  if (r >= 0) r = snd_seq_drain_output(seq);
  return AlsaErrorToMidiResult(r);
}

TMidiResult TAlsaSeqDevice::UnprepareLongMessage(TMidiHandle handle) {
  std::lock_guard lock(FMutex);
  return FindOpen(handle) != nullptr ? kMidiOk : kMidiInvalidHandle;
}

// Pedals up and all notes off on every channel: what a device reset does.
TMidiClock::duration TAlsaSeqDevice::Latency(TMidiHandle handle) {
  std::lock_guard lock(FMutex);
  // An unknown handle reports zero latency rather than an error.
  return FindOpen(handle) != nullptr ? TMidiClock::duration(kAlsaSeqLatency)
                                     : TMidiClock::duration{};
}

TMidiResult TAlsaSeqDevice::Reset(TMidiHandle handle) {
  std::lock_guard lock(FMutex);
  const TConnection* connection = FindOpen(handle);
  if (connection == nullptr) return kMidiInvalidHandle;
  DropScheduled();
  TMidiResult result = kMidiOk;
  for (int channel = 0; channel < kChannels; ++channel) {
    // Controllers 64 and 66 are the sustain and sostenuto pedals and 123 is all notes off, each
    // sent with value 0: channel 3 and controller 64 pack as 0xB3 | 64 << 8 = 0x40B3.
    for (int controller : {64, 66, 123}) {
      const TMidiResult r =
          SendShort(*connection, static_cast<std::uint32_t>(0xB0 | channel | controller << 8));
      // Only the first failure is kept, and the remaining sends still run, so every channel is
      // tried.
      if (result == kMidiOk) result = r;
    }
  }
  return result;
}

TMidiResult TAlsaSeqDevice::Close(TMidiHandle handle) {
  std::lock_guard lock(FMutex);
  const TConnection* connection = FindOpen(handle);
  if (connection == nullptr) return kMidiInvalidHandle;
  DropScheduled();
  snd_seq_t* seq = AsSeq(FSeq);
  snd_seq_disconnect_to(seq, connection->OwnPort, connection->Client, connection->Port);
  // Only the port deletion's result is reported; the connection is erased from FOpen whatever that
  // result is.
  const int r = snd_seq_delete_simple_port(seq, connection->OwnPort);
  std::erase_if(FOpen, [handle](const TConnection& c) { return c.Handle == handle; });
  return AlsaErrorToMidiResult(r);
}
