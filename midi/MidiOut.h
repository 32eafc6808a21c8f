#pragma once
// TMidiOut: the program's only path to sound. Opens one output of the device
// layer, sends notes, program changes, controllers and system-exclusive
// messages, and keeps the table of notes sounding on each channel.
//
// Threads: one thread owns the component (creates it, selects devices,
// changes its settings) while the engine's worker sends notes. One mutex
// guards the handle, NoteTable and every device call of the notes. A device
// selection never makes the worker wait: while it runs, notes from other
// threads are dropped (neither device gets a note that nothing turns off),
// so the beat goes on and resumes on the new, fully set-up device. A
// selection takes the mutex only to publish what it changed, never across a
// device call or a pause. With SelectOnOwnThread the selections run on a
// thread of the component's own, so the owner never waits for a device.
// A note call may say when its message is due (the engine's tick gives the
// time the tick was scheduled for, however late the worker woke); without
// one it is due the moment it reaches the device. The note events run after
// the mutex is released, on the sending thread: a handler may call back into
// TMidiOut, and a caller that holds a lock of its own while sending (the
// engine's tick) cannot deadlock against a handler that takes that lock.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiDevice.h"
#include "midi/MidiDue.h"

class TMidiOut;

using TOnDeviceSelectedEvent = std::function<void(TMidiOut* Sender)>;

// Settings fixed when the component is created.
struct TMidiOutOptions {
  int DefaultMidiOutDevID = kMidiMapper;  // the device the constructor opens
  // Milliseconds a closed device gets before the next open. Taken before
  // that open, so the last close of all (at destruction) takes none.
  int MidiOutCloseDelay = 600;
  // The selections (the constructor's and every SetDevID) run in the order
  // asked on a thread of the component's own, and SetDevID returns at once:
  // for a window, which must not freeze for the pauses. Off, they run on the
  // caller's thread and SetDevID returns with the device set up.
  bool SelectOnOwnThread = false;
  // With SelectOnOwnThread: the selections asked wait for BeginSelections (or
  // for a setting that waits for them). A window holds its device until it
  // has painted, so that opening a synthesizer does not compete with its
  // start for the machine.
  bool HoldSelections = false;
  // After each selection, on the thread that ran it, with Selecting() already
  // false when no other is asked. A setting here rather than a member: the
  // device thread may finish the first selection before the creator could
  // set one. It must not call the settings below, which wait for selections.
  TOnDeviceSelectedEvent OnDeviceSelected = nullptr;
};

using TOnNoteOnEvent = std::function<void(TMidiOut* Sender, int ch, int note, int volume)>;
using TOnNoteOffEvent = std::function<void(TMidiOut* Sender, int ch, int note, bool Silent)>;

inline constexpr int kMidiChannels = 16;
inline constexpr int kNoteSlots = 16;
// Slots of one channel: -1 = empty, 0..127 = a sounding note.
using TChannelNotesType = std::array<int, kNoteSlots>;
using TNoteTableType = std::array<TChannelNotesType, kMidiChannels>;

class TMidiOut {
 public:
  // Lists the devices and opens options.DefaultMidiOutDevID (asks for it,
  // with SelectOnOwnThread).
  explicit TMidiOut(TMidiDeviceLayer& devices, TMidiOutOptions options = {});
  // Resets and closes the device, without the close delay. With
  // SelectOnOwnThread: selections not yet begun are dropped, a running one
  // ends at its next step (a pause ends at once), and the device thread
  // closes the device and is joined before this returns.
  ~TMidiOut();
  TMidiOut(const TMidiOut&) = delete;
  TMidiOut& operator=(const TMidiOut&) = delete;

  // Resets and closes the open device and empties NoteTable; the next open
  // waits out the close delay. The settings from here to SetTotalFineTune
  // (and SethMidiOut) first wait for the selections asked to finish.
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
  TMidiResult GetLastResult() const;

  TMidiHandle hMidiOut() const;
  // Writes the handle field only: nothing is opened or closed.
  void SethMidiOut(TMidiHandle handle);
  int DeviceCount() const { return FDeviceCount; }
  // Names of the devices found at creation, index = device number.
  const std::vector<std::string>& DeviceCaps() const { return FDeviceCaps; }
  int DevID() const;
  // Closes the old device, opens this one (-1 = the MIDI mapper) and sets it
  // up; OpenErrorText then tells the user what went wrong, or is empty.
  // With SelectOnOwnThread it returns at once and the selection runs after
  // those asked before it; OnDeviceSelected tells when it is done.
  void SetDevID(int id);
  // A selection is asked for and not yet done.
  bool Selecting() const;
  // Lets the device thread begin the selections held (see HoldSelections).
  void BeginSelections();
  std::uint8_t MidiTotalVolume() const;
  void SetMidiTotalVolume(std::uint8_t volume);
  int TotalFineTune() const;  // cents, -100..100
  void SetTotalFineTune(int cents);
  bool PercussMode() const;
  void SetPercussMode(bool on);
  std::string OpenErrorText() const;
  // How long after its due time a message sent now is heard on the open
  // device (zero with none, or while a device selection runs).
  TMidiClock::duration Latency() const;

  // A consistent copy of one channel's slots (all -1 for a channel outside
  // 0..15): what a caller silences the channel from.
  TChannelNotesType ChannelNotes(int channel) const;
  TNoteTableType NoteTable() const;

  TOnNoteOnEvent OnNoteOnEvent;
  TOnNoteOffEvent OnNoteOffEvent;

 protected:
  // The lower-level operations below expect the caller to hold the mutex, or
  // to be the device selection, which has the device to itself: notes are
  // dropped meanwhile and the settings wait for it.
  [[nodiscard]] std::unique_lock<std::mutex> Hold() const;

  // A note event to fire once the mutex is released.
  struct TNoteEventCall {
    enum TKind : std::uint8_t { neNone, neOn, neOff } Kind = neNone;
    int Channel = 0;
    int Note = 0;
    int Volume = 0;
    bool Silent = false;
  };

  // Closes the open device, waits out the close delay and opens id; false
  // when the component is destroyed meanwhile (nothing is opened then).
  bool OpenDevice(int id);
  // Sends when a device is open and always runs the note bookkeeping; a note
  // event due from it goes to *event (dropped when event is null).
  TMidiResult SendShortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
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
  // General MIDI System On, 50 ms, then controllers, master volume, tuning
  // (the rest is left out when the component is destroyed in the pause).
  void ResetSynth();
  void SendLongMessage(const std::uint8_t* buffer, std::size_t length);
  void SendSysEx(std::span<const std::uint8_t> message);

 private:
  // Bodies of the public operations that the device selection also runs.
  void CloseHeld();
  void InitControllersHeld();
  void InitControllerHeld(int channel);
  void SendMasterVolume(std::uint8_t volume);
  void SendFineTune(int cents);
  void FireNoteEvent(const TNoteEventCall& event);

  // One selection, on the thread that runs selections.
  void Select(int id);
  void FinishSelection();
  // The device thread: the selections in the order asked, then the close.
  void RunSelections();
  // The selection's close: the device calls run without the mutex.
  void CloseDevice();
  // Resets and closes handle, and starts its close delay.
  void ReleaseDevice(TMidiHandle handle);
  // Sleeps until then; false, at once, when the component is being destroyed.
  bool PauseUntil(TMidiClock::time_point until);
  // For the owner's settings: returns once no selection is asked or running.
  void WaitForSelections(std::unique_lock<std::mutex>& held);

  TMidiDeviceLayer& FDevices;
  const TMidiOutOptions FOptions;
  const int FDeviceCount;
  std::vector<std::string> FDeviceCaps;  // filled at creation, then fixed

  mutable std::mutex FMutex;
  bool FPercussMode = false;
  // Written by a selection under the mutex, read there by everyone else.
  TMidiHandle FHandle = 0;
  int FDevId = kMidiMapper;
  std::string FOpenErrorText;
  // Written by every device call, the selection's too.
  std::atomic<TMidiResult> FLastResult = kMidiOk;
  // Written only by the owner with no selection running; selections read them.
  std::uint8_t FMidiTotalVolume = 127;
  std::int8_t FTotalFineTune = 0;
  TNoteTableType FNoteTable;
  // A selection is under way: it alone touches the device, and NoteTable
  // belongs to it (see SetDevID).
  bool FChangingDevice = false;
  // When the device closed last may be opened again (the selection's alone).
  TMidiClock::time_point FReopenAt{};

  // Selections asked and not yet done; the ones the device thread has not begun.
  int FPending = 0;
  std::deque<int> FQueued;
  bool FStopping = false;
  bool FHeld = false;  // HoldSelections, until BeginSelections
  // Wakes the device thread (a selection asked, or stopping) and its pauses.
  std::condition_variable FSelectionWake;
  // Tells the owner's settings that FPending reached zero.
  std::condition_variable FSelectionDone;
  // Last: it runs on everything above.
  std::thread FDeviceThread;
};
