#pragma once
// TMidiOut: the program's only path to sound. Opens one output of the device
// layer, sends notes, program changes, controllers and system-exclusive
// messages, and keeps the table of notes sounding on each channel.
//
// Threads: the main thread selects devices while the engine's worker sends
// notes. One mutex guards the handle, NoteTable and every device call. A
// device selection never makes the worker wait: while it runs, notes from
// other threads are dropped (neither device gets a note that nothing turns
// off), so the beat goes on and resumes on the new, fully set-up device.
// A note call may say when its message is due (the engine's tick gives the
// time the tick was scheduled for, however late the worker woke); without
// one it is due the moment it reaches the device. The note events run after
// the mutex is released, on the sending thread: a handler may call back into
// TMidiOut, and a caller that holds a lock of its own while sending (the
// engine's tick) cannot deadlock against a handler that takes that lock.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "midi/MidiDevice.h"
#include "midi/MidiDue.h"

// Settings fixed when the component is created.
struct TMidiOutOptions {
  int DefaultMidiOutDevID = kMidiMapper;  // the device the constructor opens
  int MidiOutCloseDelay = 600;            // milliseconds to wait after closing a device
};

class TMidiOut;

using TOnNoteOnEvent = std::function<void(TMidiOut* Sender, int ch, int note, int volume)>;
using TOnNoteOffEvent = std::function<void(TMidiOut* Sender, int ch, int note, bool Silent)>;

inline constexpr int kMidiChannels = 16;
inline constexpr int kNoteSlots = 16;
// Slots of one channel: -1 = empty, 0..127 = a sounding note.
using TChannelNotesType = std::array<int, kNoteSlots>;
using TNoteTableType = std::array<TChannelNotesType, kMidiChannels>;

class TMidiOut {
 public:
  // Lists the devices and opens options.DefaultMidiOutDevID.
  explicit TMidiOut(MidiDeviceLayer& devices, TMidiOutOptions options = {});
  // Closes the device (with the close delay's pause when one is open).
  ~TMidiOut();
  TMidiOut(const TMidiOut&) = delete;
  TMidiOut& operator=(const TMidiOut&) = delete;

  // Resets and closes the open device, empties NoteTable, then pauses.
  void Close();
  // The seven control changes that give a channel its initial state.
  void InitControllers();
  void InitController(int channel);
  // Out-of-range requests are dropped; velocity above 127 is sent as 127.
  void NoteOn(int channel, int note, int volume, TMidiDue due = kDueNow);
  void NoteOff(int channel, int note, TMidiDue due = kDueNow);
  void ChangeProgramNum(std::uint8_t channel, std::uint8_t program, TMidiDue due = kDueNow);
  // Empties NoteTable and turns the device's notes off; fires no events.
  void Reset();
  MidiResult GetLastResult() const;

  MidiHandle hMidiOut() const;
  // Writes the handle field only: nothing is opened or closed.
  void SethMidiOut(MidiHandle handle);
  int DeviceCount() const { return device_count_; }
  // Names of the devices found at creation, index = device number.
  const std::vector<std::string>& DeviceCaps() const { return device_caps_; }
  int DevID() const;
  // Closes the old device, opens this one (-1 = the MIDI mapper) and sets it
  // up; OpenErrorText then tells the user what went wrong, or is empty.
  void SetDevID(int id);
  std::uint8_t MidiTotalVolume() const;
  void SetMidiTotalVolume(std::uint8_t volume);
  int TotalFineTune() const;  // cents, -100..100
  void SetTotalFineTune(int cents);
  bool PercussMode() const;
  void SetPercussMode(bool on);
  std::string OpenErrorText() const;
  // How long after its due time a message sent now is heard on the open
  // device (zero with none, or while a device selection runs).
  MidiClock::duration Latency() const;

  // A consistent copy of one channel's slots (all -1 for a channel outside
  // 0..15): what a caller silences the channel from.
  TChannelNotesType ChannelNotes(int channel) const;
  TNoteTableType NoteTable() const;

  TOnNoteOnEvent OnNoteOnEvent;
  TOnNoteOffEvent OnNoteOffEvent;

 protected:
  // The lower-level operations below expect the caller to hold the mutex, or
  // to be the device selection, which has the component to itself.
  [[nodiscard]] std::unique_lock<std::mutex> Hold() const;

  // A note event to fire once the mutex is released.
  struct TNoteEventCall {
    enum TKind : std::uint8_t { neNone, neOn, neOff } Kind = neNone;
    int Channel = 0;
    int Note = 0;
    int Volume = 0;
    bool Silent = false;
  };

  void OpenDevice(int id);
  // Sends when a device is open and always runs the note bookkeeping; a note
  // event due from it goes to *event (dropped when event is null).
  MidiResult SendShortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                              TMidiDue due = kDueNow, TNoteEventCall* event = nullptr);
  TNoteEventCall TrackNoteMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
  bool IsChannelSilent(int channel) const;
  void ClearNoteTable();

  void SendControlChange(int channel, int controller, int value);
  void ResetAllControllers(int channel);
  void SetChannelVolume(int channel, int value);
  void SetModulation(int channel, int value);
  void SetChorusDepth(int channel, int value);
  void SetReverbDepth(int channel, int value);
  void SetExpression(int channel, int value);
  void SetPan(int channel, int pan);  // -64..63, clamped
  void SendRPN(int channel, int parameter, int value);
  // General MIDI System On, 50 ms, then controllers, master volume, tuning.
  void ResetSynth();
  void SendLongMessage(const std::uint8_t* buffer, std::size_t length);
  void SendSysEx(std::span<const std::uint8_t> message);

 private:
  // Bodies of the public operations that the device selection also runs.
  void CloseHeld();
  void InitControllersHeld();
  void InitControllerHeld(int channel);
  void SetMidiTotalVolumeHeld(std::uint8_t volume);
  void SetTotalFineTuneHeld(int cents);
  void FireNoteEvent(const TNoteEventCall& event);

  MidiDeviceLayer& devices_;
  const TMidiOutOptions options_;
  const int device_count_;
  std::vector<std::string> device_caps_;  // filled at creation, then fixed

  mutable std::mutex mutex_;
  bool percuss_mode_ = false;
  MidiHandle handle_ = 0;
  int dev_id_ = kMidiMapper;
  MidiResult last_result_ = kMidiOk;
  std::uint8_t midi_total_volume_ = 127;
  std::int8_t total_fine_tune_ = 0;
  TNoteTableType note_table_;
  std::string open_error_text_;
  // A selection is under way on the main thread: it alone touches the
  // device and NoteTable, without the mutex (see SetDevID).
  bool changing_device_ = false;
};
