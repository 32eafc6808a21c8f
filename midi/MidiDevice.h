#pragma once
// The MIDI device layer: what TMidiOut needs from a machine's MIDI outputs.
// One class per back end implements it (built-in synthesizer, ALSA
// sequencer, recording double); TMidiOut serialises its own calls, so a back
// end only has to cope with calls from one thread at a time per handle.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// Result codes. The numbers stay fixed where the program shows or tests them:
// 0 success, 4 device in use, 65 still playing.
using TMidiResult = std::uint32_t;

enum TMidiResultCode : TMidiResult {
  kMidiOk = 0,
  kMidiError = 1,          // unspecified failure
  kMidiBadDeviceId = 2,    // no such device number
  kMidiNotEnabled = 3,     // driver present but not working
  kMidiAllocated = 4,      // device already in use by another program
  kMidiInvalidHandle = 5,  // handle not open (or already closed)
  kMidiNoDriver = 6,       // no driver / no audio output for the device
  kMidiNoMemory = 7,       // out of memory
  kMidiNotSupported = 8,   // operation not supported by the device
  kMidiInvalidParam = 11,  // bad argument (empty or oversized message, ...)
  kMidiUnprepared = 64,    // long message sent before it was prepared
  kMidiStillPlaying = 65,  // long message still being sent
  kMidiNotReady = 67,      // device busy, try again
  kMidiNoDevice = 68,      // the device went away
};

// An open device; 0 is never a valid handle.
using TMidiHandle = std::intptr_t;

// Every short message carries the time it is due at on the monotonic clock.
// A back end that can schedule (the synthesizer, the ALSA queue) plays it at
// that time plus one constant latency, so the rhythm heard is the rhythm
// scheduled, not the moments the sender got the CPU.
using TMidiClock = std::chrono::steady_clock;
using TMidiTime = TMidiClock::time_point;

// The device number that stands for the default device ("MIDI Mapper").
inline constexpr int kMidiMapper = -1;

// Longest device name a back end reports, in bytes: with its terminator a
// name fits a 32-byte field.
inline constexpr std::size_t kMidiDeviceNameMax = 31;

class TMidiDeviceLayer {
 public:
  virtual ~TMidiDeviceLayer() = default;

  // Number of output devices, numbered 0..DeviceCount()-1.
  virtual int DeviceCount() = 0;
  // Display name of device id (UTF-8, at most kMidiDeviceNameMax bytes);
  // kMidiBadDeviceId when there is no such device.
  virtual TMidiResult DeviceName(int id, std::string& name) = 0;

  // Opens device id (kMidiMapper = the default device). On success returns
  // kMidiOk and a non-zero handle; otherwise a code and handle 0.
  virtual TMidiResult Open(int id, TMidiHandle& handle) = 0;
  // One short message: status | data1 << 8 | data2 << 16, due at `due`.
  // Messages keep the order they are sent in, whatever their times.
  virtual TMidiResult ShortMessage(TMidiHandle handle, std::uint32_t message, TMidiTime due) = 0;
  // The same, due now.
  TMidiResult ShortMessage(TMidiHandle handle, std::uint32_t message) {
    return ShortMessage(handle, message, TMidiClock::now());
  }

  // System-exclusive transport in three steps: prepare, send, and unprepare
  // once the device is done with the message. The layer copies the bytes in
  // SendLongMessage, so the caller's buffer may go once that returns even if
  // UnprepareLongMessage still answers kMidiStillPlaying.
  virtual TMidiResult PrepareLongMessage(TMidiHandle handle, const std::uint8_t* data,
                                         std::size_t length) = 0;
  virtual TMidiResult SendLongMessage(TMidiHandle handle, const std::uint8_t* data,
                                      std::size_t length) = 0;
  // kMidiOk once the device is done with the message, kMidiStillPlaying before.
  virtual TMidiResult UnprepareLongMessage(TMidiHandle handle) = 0;

  // Turns off every sounding note on the device.
  virtual TMidiResult Reset(TMidiHandle handle) = 0;
  // How long after its due time a message of handle is heard: the back end's
  // own constant latency; zero where it plays a message as it comes (or the
  // handle is not open).
  virtual TMidiClock::duration Latency(TMidiHandle handle) {
    static_cast<void>(handle);
    return {};
  }
  virtual TMidiResult Close(TMidiHandle handle) = 0;
};
