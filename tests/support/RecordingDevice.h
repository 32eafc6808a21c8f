#pragma once
// A device layer that plays nothing and remembers everything: the double the
// tests of TMidiOut, the engine and the editor talk to. Every call is logged
// in the caller's thread with its monotonic time and thread id, so tests see
// ordering and pauses without a thread of the double's own. Thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "midi/MidiDevice.h"

struct TRecordedMessage {
  enum TKind : std::uint8_t { rkOpen, rkShort, rkLong, rkReset, rkClose };

  TKind Kind = rkShort;
  std::chrono::steady_clock::time_point Time;  // when the call came
  TMidiTime Due;                               // rkShort: when it was due; else Time
  std::thread::id Thread;
  int Device = 0;                   // device number the handle was opened for (-1 = mapper)
  TMidiHandle Handle = 0;           // 0 for a failed open
  std::uint32_t Word = 0;           // rkShort: the packed message; rkOpen: the result code
  std::vector<std::uint8_t> Bytes;  // rkLong: the whole message

  std::uint8_t Status() const { return Word & 0xFF; }
  std::uint8_t Data1() const { return (Word >> 8) & 0xFF; }
  std::uint8_t Data2() const { return (Word >> 16) & 0xFF; }
};

class TRecordingDevice final : public TMidiDeviceLayer {
 public:
  using TClock = std::chrono::steady_clock;

  // One device per name; an empty list is a machine without MIDI outputs.
  explicit TRecordingDevice(std::vector<std::string> names = {"Recording Device"});
  // "Port 0", "Port 1", ... for tests that only need a count.
  static std::vector<std::string> NumberedNames(int count, const std::string& stem = "Port ");

  // --- Configuration (any time; affects later calls) ---
  void SetDeviceNames(std::vector<std::string> names);
  // Result of opening device id (kMidiMapper included). Without one, an
  // existing device opens with kMidiOk, the mapper opens when there is at
  // least one device, anything else answers kMidiBadDeviceId.
  void SetOpenResult(int id, TMidiResult result);
  void SetShortMessageResult(TMidiResult result);  // non-zero: refused, not logged
  void SetPrepareResult(TMidiResult result);       // non-zero: refused
  void SetSendLongResult(TMidiResult result);      // non-zero: refused, not logged
  // After each long message UnprepareLongMessage answers kMidiStillPlaying
  // while the message is younger than `busy`, and for its first `calls` calls.
  void SetStillPlayingFor(TClock::duration busy);
  void SetStillPlayingCalls(int calls);
  // What Latency answers for an open handle (zero until set).
  void SetLatency(TMidiClock::duration latency);
  // Off: nothing is logged, only counted, so a benchmark measures the caller.
  void SetLogging(bool on);
  void Reserve(std::size_t entries);

  // --- The log ---
  std::vector<TRecordedMessage> Log() const;
  void ClearLog();
  std::vector<std::uint32_t> ShortMessages() const;
  // Channel messages (status 0x80..0xEF) of one channel.
  std::vector<std::uint32_t> ChannelMessages(int channel) const;
  std::vector<std::vector<std::uint8_t>> LongMessages() const;
  // Short and long messages in the order sent; a short one as its three bytes.
  std::vector<std::vector<std::uint8_t>> Messages() const;

  // --- Counters (kept with logging off too) ---
  int OpenCalls() const;
  int CloseCalls() const;
  int ResetCalls() const;
  int UnprepareCalls() const;
  std::uint64_t ShortMessageCount() const;
  // Calls naming a handle that is not open: a caller racing its own close.
  int InvalidHandleCalls() const;
  int OpenHandles() const;

  // --- TMidiDeviceLayer ---
  int DeviceCount() override;
  TMidiResult DeviceName(int id, std::string& name) override;
  TMidiResult Open(int id, TMidiHandle& handle) override;
  using TMidiDeviceLayer::ShortMessage;
  TMidiResult ShortMessage(TMidiHandle handle, std::uint32_t message, TMidiTime due) override;
  TMidiResult PrepareLongMessage(TMidiHandle handle, const std::uint8_t* data,
                                 std::size_t length) override;
  TMidiResult SendLongMessage(TMidiHandle handle, const std::uint8_t* data,
                              std::size_t length) override;
  TMidiResult UnprepareLongMessage(TMidiHandle handle) override;
  TMidiResult Reset(TMidiHandle handle) override;
  TMidiClock::duration Latency(TMidiHandle handle) override;
  TMidiResult Close(TMidiHandle handle) override;

 private:
  // Device number of an open handle, or nullptr (and counted); caller holds FMutex.
  const int* FindOpen(TMidiHandle handle);
  void Append(TRecordedMessage::TKind kind, int device, TMidiHandle handle, std::uint32_t word,
              const TMidiTime* due = nullptr);

  mutable std::mutex FMutex;
  std::vector<std::string> FNames;
  std::map<int, TMidiResult> FOpenResults;
  TMidiResult FShortResult = kMidiOk;
  TMidiResult FPrepareResult = kMidiOk;
  TMidiResult FSendLongResult = kMidiOk;
  TClock::duration FBusyFor{};
  int FBusyCalls = 0;
  bool FLogging = true;
  TMidiClock::duration FLatency{};

  std::vector<std::pair<TMidiHandle, int>> FOpen;  // handle, device
  TMidiHandle FNextHandle = 1;
  TClock::time_point FLastLongSent{};
  int FBusyCallsLeft = 0;

  std::vector<TRecordedMessage> FLog;
  int FOpenCalls = 0;
  int FCloseCalls = 0;
  int FResetCalls = 0;
  int FUnprepareCalls = 0;
  int FInvalidHandleCalls = 0;
  std::uint64_t FShortCount = 0;
};
