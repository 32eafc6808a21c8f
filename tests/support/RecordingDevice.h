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

struct RecordedMessage {
  enum TKind : std::uint8_t { rkOpen, rkShort, rkLong, rkReset, rkClose };

  TKind Kind = rkShort;
  std::chrono::steady_clock::time_point Time;  // when the call came
  MidiTime Due;                                // rkShort: when it was due; else Time
  std::thread::id Thread;
  int Device = 0;                   // device number the handle was opened for (-1 = mapper)
  MidiHandle Handle = 0;            // 0 for a failed open
  std::uint32_t Word = 0;           // rkShort: the packed message; rkOpen: the result code
  std::vector<std::uint8_t> Bytes;  // rkLong: the whole message

  std::uint8_t Status() const { return Word & 0xFF; }
  std::uint8_t Data1() const { return (Word >> 8) & 0xFF; }
  std::uint8_t Data2() const { return (Word >> 16) & 0xFF; }
};

class RecordingDevice final : public MidiDeviceLayer {
 public:
  using Clock = std::chrono::steady_clock;

  // One device per name; an empty list is a machine without MIDI outputs.
  explicit RecordingDevice(std::vector<std::string> names = {"Recording Device"});
  // "Port 0", "Port 1", ... for tests that only need a count.
  static std::vector<std::string> NumberedNames(int count, const std::string& stem = "Port ");

  // --- Configuration (any time; affects later calls) ---
  void SetDeviceNames(std::vector<std::string> names);
  // Result of opening device id (kMidiMapper included). Without one, an
  // existing device opens with kMidiOk, the mapper opens when there is at
  // least one device, anything else answers kMidiBadDeviceId.
  void SetOpenResult(int id, MidiResult result);
  void SetShortMessageResult(MidiResult result);  // non-zero: refused, not logged
  void SetPrepareResult(MidiResult result);       // non-zero: refused
  void SetSendLongResult(MidiResult result);      // non-zero: refused, not logged
  // After each long message UnprepareLongMessage answers kMidiStillPlaying
  // while the message is younger than `busy`, and for its first `calls` calls.
  void SetStillPlayingFor(Clock::duration busy);
  void SetStillPlayingCalls(int calls);
  // What Latency answers for an open handle (zero until set).
  void SetLatency(MidiClock::duration latency);
  // Off: nothing is logged, only counted, so a benchmark measures the caller.
  void SetLogging(bool on);
  void Reserve(std::size_t entries);

  // --- The log ---
  std::vector<RecordedMessage> Log() const;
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

  // --- MidiDeviceLayer ---
  int DeviceCount() override;
  MidiResult DeviceName(int id, std::string& name) override;
  MidiResult Open(int id, MidiHandle& handle) override;
  using MidiDeviceLayer::ShortMessage;
  MidiResult ShortMessage(MidiHandle handle, std::uint32_t message, MidiTime due) override;
  MidiResult PrepareLongMessage(MidiHandle handle, const std::uint8_t* data,
                                std::size_t length) override;
  MidiResult SendLongMessage(MidiHandle handle, const std::uint8_t* data,
                             std::size_t length) override;
  MidiResult UnprepareLongMessage(MidiHandle handle) override;
  MidiResult Reset(MidiHandle handle) override;
  MidiClock::duration Latency(MidiHandle handle) override;
  MidiResult Close(MidiHandle handle) override;

 private:
  // Device number of an open handle, or nullptr (and counted); caller holds mutex_.
  const int* FindOpen(MidiHandle handle);
  void Append(RecordedMessage::TKind kind, int device, MidiHandle handle, std::uint32_t word,
              const MidiTime* due = nullptr);

  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  std::map<int, MidiResult> open_results_;
  MidiResult short_result_ = kMidiOk;
  MidiResult prepare_result_ = kMidiOk;
  MidiResult send_long_result_ = kMidiOk;
  Clock::duration busy_for_{};
  int busy_calls_ = 0;
  bool logging_ = true;
  MidiClock::duration latency_{};

  std::vector<std::pair<MidiHandle, int>> open_;  // handle, device
  MidiHandle next_handle_ = 1;
  Clock::time_point last_long_sent_{};
  int busy_calls_left_ = 0;

  std::vector<RecordedMessage> log_;
  int open_calls_ = 0;
  int close_calls_ = 0;
  int reset_calls_ = 0;
  int unprepare_calls_ = 0;
  int invalid_handle_calls_ = 0;
  std::uint64_t short_count_ = 0;
};
