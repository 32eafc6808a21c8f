#pragma once
// MIDI outputs through the ALSA sequencer: every port of another client that
// takes written events (hardware MIDI ports, soft synths). Opening one
// subscribes an output port of our own client to it. Short messages go
// through a sequencer queue of our own, scheduled at the time they are due
// plus kAlsaSeqLatency, so the receiver gets them on the sender's schedule
// whatever its wake-up delays; system-exclusive messages and resets go out
// directly.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "midi/MidiDevice.h"

// --- The parts that need no sequencer ---

// What the sequencer tells about one port, reduced to what the choice needs.
struct TAlsaSeqPortInfo {
  int Client = 0;
  int Port = 0;
  bool Writable = false;              // accepts written events
  bool SubscribableForWrite = false;  // others may subscribe to write to it
  bool NoExport = false;              // the port asks not to be routed to
  std::string ClientName;
  std::string PortName;
};

// The kernel's own client (timer and announce ports).
inline constexpr int kAlsaSeqSystemClient = 0;
// The kernel's loop-back client, which plays nothing itself.
inline constexpr std::string_view kAlsaSeqThroughClientName = "Midi Through";
// Our outputs' client: what it sends is what we play, so it is no source for
// our input.
inline constexpr const char* kAlsaSeqOutputClientName = "Velmora Drum Style Editor";
// Our input's client: what we play into it would come back as hits, so it
// is no output for us.
inline constexpr const char* kAlsaSeqInputClientName = "Velmora鼓点编辑器";

// True for a port another program offers as a MIDI output for us.
bool IsAlsaSeqOutputPort(const TAlsaSeqPortInfo& port, int ownClient);
// The output ports of `ports` in device order: by client and port number,
// the loop-back client last so that the first device is one that sounds.
std::vector<TAlsaSeqPortInfo> SelectAlsaSeqOutputs(std::vector<TAlsaSeqPortInfo> ports,
                                                   int ownClient);
// Device name: the port's name (its client's when it has none), at most
// kMidiDeviceNameMax bytes.
std::string AlsaSeqDeviceName(const TAlsaSeqPortInfo& port);
// A negative ALSA result (-errno) as a device-layer result code; a busy port
// is kMidiAllocated, as the program's message for a device in use expects.
TMidiResult AlsaErrorToMidiResult(int error);

// A packed short message (status | data1 << 8 | data2 << 16) as the fields
// of a sequencer event.
struct TAlsaSeqShortEvent {
  enum TKind : std::uint8_t {
    ekNone,  // not a channel message: nothing to send
    ekNoteOff,
    ekNoteOn,
    ekKeyPressure,
    ekController,
    ekProgramChange,
    ekChannelPressure,
    ekPitchBend,
  };
  TKind Kind = ekNone;
  std::uint8_t Channel = 0;
  int Param = 0;  // note or controller number
  int Value = 0;  // velocity, controller value, program, pressure; bend -8192..8191
};
TAlsaSeqShortEvent DecodeShortMessage(std::uint32_t message);

// How long after it was due a short message is delivered: room for a sender
// that wakes up late.
inline constexpr std::chrono::milliseconds kAlsaSeqLatency{10};

// Time on our queue (started at `queue_start`) at which a message due at
// `due` is delivered, as seconds and nanoseconds; never before the start.
struct TAlsaSeqQueueTime {
  unsigned Seconds = 0;
  unsigned Nanoseconds = 0;
};
TAlsaSeqQueueTime AlsaSeqDeliveryTime(TMidiTime due, TMidiTime queueStart);

// --- The back end ---

class TAlsaSeqDevice final : public TMidiDeviceLayer {
 public:
  // Opens the named sequencer and lists its output ports once. Without a
  // sequencer there are no devices and nothing fails.
  explicit TAlsaSeqDevice(const std::string& sequencer = "default");
  ~TAlsaSeqDevice() override;
  TAlsaSeqDevice(const TAlsaSeqDevice&) = delete;
  TAlsaSeqDevice& operator=(const TAlsaSeqDevice&) = delete;

  // Result of opening the sequencer (kMidiOk, or why there is none).
  TMidiResult SequencerResult() const { return FSequencerResult; }
  const std::vector<TAlsaSeqPortInfo>& Ports() const { return FPorts; }

  int DeviceCount() override;
  TMidiResult DeviceName(int id, std::string& name) override;
  // kMidiMapper opens the first port.
  TMidiResult Open(int id, TMidiHandle& handle) override;
  using TMidiDeviceLayer::ShortMessage;
  TMidiResult ShortMessage(TMidiHandle handle, std::uint32_t message, TMidiTime due) override;
  TMidiResult PrepareLongMessage(TMidiHandle handle, const std::uint8_t* data,
                                 std::size_t length) override;
  TMidiResult SendLongMessage(TMidiHandle handle, const std::uint8_t* data,
                              std::size_t length) override;
  TMidiResult UnprepareLongMessage(TMidiHandle handle) override;
  TMidiResult Reset(TMidiHandle handle) override;
  // kAlsaSeqLatency: what the receiving port adds is not known here.
  TMidiClock::duration Latency(TMidiHandle handle) override;
  TMidiResult Close(TMidiHandle handle) override;

 private:
  struct TConnection {
    TMidiHandle Handle = 0;
    int OwnPort = -1;
    int Client = 0;
    int Port = 0;
  };

  const TConnection* FindOpen(TMidiHandle handle) const;
  // Scheduled on our queue when `due` is given, else sent directly.
  TMidiResult SendShort(const TConnection& connection, std::uint32_t message,
                        const TMidiTime* due = nullptr);
  // Forgets what waits on our queue: after a reset nothing scheduled before
  // it may still sound.
  void DropScheduled();
  void ListPorts();

  mutable std::mutex FMutex;
  void* FSeq = nullptr;  // snd_seq_t, kept out of this header
  int FOwnClient = -1;
  int FQueue = -1;  // ours, running from FQueueStart
  TMidiTime FQueueStart{};
  TMidiResult FSequencerResult = kMidiOk;
  std::vector<TAlsaSeqPortInfo> FPorts;
  std::vector<TConnection> FOpen;
  TMidiHandle FLastHandle = 0;
};
