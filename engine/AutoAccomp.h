#pragma once
// The auto-accompaniment engine: plays one accompaniment style (percussion,
// chord, arpeggio and bass in a main section and two fill-ins) step by step
// through a TMidiOut, clocked by a TKvHiTimer whose worker thread runs Tick.
//
// Threads: every property setter runs on the main thread; Tick runs on the
// timer's worker. The setters that restructure playback (LoadStyle, Tempo,
// SynchOn := true, Start := false) switch the timer off first. The ones that
// do not (FillInState, CurrChordRoot, the part levels, TotalChordStyle,
// MidiOutput) take FPlayLock, which Tick holds for the whole step, so a step
// and such a change never interleave. Events are fired once FPlayLock is let
// go, after the messages of the change that caused them, so a handler may
// call back into the engine. The tick's events (beats 0 and up, the natural
// end of a fill-in) arrive on the worker thread: a handler that touches the
// user interface must pass the work on, and must not stop the timer.
// Setters called from several threads at once break the main-thread rule;
// the ones that switch the timer (and AutoChordStyleIndex) are serialised by
// FControlLock all the same, so such a misuse never races on the timer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/Chord.h"
#include "midi/MidiDue.h"
#include "styles/StyleBank.h"
#include "styles/StyleTypes.h"
#include "timer/KvTimer.h"

class TMidiOut;
class TAutoAccomp;

enum TFillInStateType : std::uint8_t { fsNoFillIn = 0, fsFillIn1 = 1, fsFillIn2 = 2 };

using TNewBeatEventType = std::function<void(TAutoAccomp* Sender, int BeatNum)>;
using TAutoChordChangeEventType =
    std::function<void(TAutoAccomp* Sender, const std::string& ChordName)>;
using TAccompNotifyEvent = std::function<void(TAutoAccomp* Sender)>;
// A step of the percussion part was played: its place in the pattern and the
// time its notes are due.
using TPercussStepEventType = std::function<void(TAutoAccomp* Sender, int step, TMidiTime due)>;

// The engine's overall level, the first factor of every note's velocity.
inline constexpr int kMasterLevel = 127;

// The velocity of a percussion track's notes: the product of the four levels
// scaled so that all at their maximum (127, 127, 9, 9) give 127. Above 127 is
// sent as 127; 0 or less is not sent at all.
int PercussVelocity(int masterLevel, int accompLevel, int partVolume, int trackVolume);

// The playable parts of a section: what a fill-in swaps into Main and what
// MainBackup keeps. A section's TwoBars is deliberately not part of it.
struct TAccompPartsType {
  TDrumStyleType Percuss;
  std::int8_t PercussVolume;
  TChordPartType Chord;
  std::int8_t ChordVolume;
  TArpeggioPartType Arpeggio;
  std::int8_t ArpeggioVolume;
  TBassPartType Bass;
  std::int8_t BassVolume;
};

// MIDI channels of the four parts (counted from 0).
inline constexpr int PercussChannel = 9;
inline constexpr int ChordChannel = 5;
inline constexpr int ArpeggioChannel = 4;
inline constexpr int BassChannel = 3;

inline constexpr int kSelectableStyleCount = 12;

class TMainThread;

// What the program hands the engine when it makes it.
struct TAutoAccompSetup {
  // The thread the timer hands work to; nullptr where there is none (tools,
  // tests that step the engine themselves).
  TMainThread* MainThread = nullptr;
  // Where AccompStyles.cfg is read from; empty: the presets alone.
  std::filesystem::path AccompStylesFolder;
};

class TAutoAccomp {
 public:
  // Builds the style bank (presets, then AccompStyles.cfg of the setup's
  // folder) and the timer; stopped, tempo 120, root 48, voicing style 15.
  explicit TAutoAccomp(const TAutoAccompSetup& setup = {});
  // Stops and silences, then lets the timer go. The MIDI output is not ours.
  ~TAutoAccomp();
  TAutoAccomp(const TAutoAccomp&) = delete;
  TAutoAccomp& operator=(const TAutoAccomp&) = delete;

  // Properties, in the order of the component's interface.
  int AutoChordStyleIndex() const { return FAutoChordStyleIndex; }
  void SetAutoChordStyleIndex(int value);
  int AccompStyleGroupNum() const { return FAccompStyleGroupNum; }
  const TChordStyleNoVolumeType& TotalChordStyle() const { return FTotalChordStyle; }
  void SetTotalChordStyle(const TChordStyleNoVolumeType& value);
  int APercussVolume() const { return FAPercussVolume; }
  void SetAPercussVolume(int value);
  int AChordVolume() const { return FAChordVolume; }
  void SetAChordVolume(int value);
  int AArpeggioVolume() const { return FAArpeggioVolume; }
  void SetAArpeggioVolume(int value);
  int ABassVolume() const { return FABassVolume; }
  void SetABassVolume(int value);
  int AccompStyleIndex() const { return FAccompStyleIndex; }
  void SetAccompStyleIndex(int value);
  int CurrChordRoot() const { return FCurrChordRoot; }
  void SetCurrChordRoot(int value);
  TFillInStateType FillInState() const;
  void SetFillInState(TFillInStateType value);
  bool Start() const { return FStart; }
  void SetStart(bool value);
  double Tempo() const { return FTempo; }
  void SetTempo(double value);
  bool SynchOn() const { return FSynchOn; }
  void SetSynchOn(bool value);

  TAccompNotifyEvent OnSynchEndEvent;
  TAccompNotifyEvent OnFillInEndEvent;
  TNewBeatEventType OnNewBeatEvent;
  TAccompNotifyEvent OnAccompStyleChange;
  TAutoChordChangeEventType OnAutoChordChange;
  // Fired by the tick, on the timer's worker, before its beat: what a display
  // of the playing step follows (the sound comes the output's latency later).
  TPercussStepEventType OnPercussStepEvent;

  // The output every message goes to; set by the engine's owner, not owned.
  // With none the engine sends nothing and the tick does not advance.
  TMidiOut* MidiOutput() const { return FMidiOutput; }
  void SetMidiOutput(TMidiOut* output);

  // Makes a copy of Style the one being played, from its first step; its
  // program changes are due at Due.
  void LoadStyle(const TAccompStyleType& style, TMidiDue due = kDueNow);
  // Makes a copy of Style the one being played from where playback is: no
  // counter goes back to the first step, nothing is sent and the timer runs
  // on, so a changed step is heard when it next comes round. A fill-in
  // playing goes on, from Style's fill-in. For a pattern written while it
  // loops, where a restart per change would lose the player's place.
  void LoadStyleInPlace(const TAccompStyleType& style);

  // The chord of TotalChordStyle voiced on Root; -1 marks an empty slot.
  TChordNotesType GetChordNotes(int root) const;

  // Plays one step, its messages due at Due. The timer's OnTimer gives the
  // time the tick was scheduled for; public so that tests, benchmarks and
  // the offline playback can step the engine by hand with the timer stopped.
  void Tick(TMidiDue due = kDueNow);

  const TPresetBankType& PresetBank() const { return FPresetBank; }
  const TAccompStyleFileType& StyleLibrary() const { return FStyleLibrary; }
  const TAccompStyleType& SelectableStyles(int index) const { return FSelectableStyles[index]; }
  const TKvHiTimer& Timer() const { return *FTimer; }

 private:
  // Everything below marked "locked" expects FPlayLock held (or the timer
  // stopped, which leaves the calling thread the only one to touch state).
  // Each message they send is due at Due: a setter's now, a step's its own.
  void SilenceChannel(int channel, TMidiDue due);                      // locked
  void SilenceAllParts(TMidiDue due);                                  // locked
  void ResetSteps();                                                   // locked
  void SendPrograms(TMidiDue due);                                     // locked
  void SoundPadRoot(int root, TMidiDue due);                           // locked
  void PartNoteOn(int channel, int note, int velocity, TMidiDue due);  // locked
  void PartNoteOff(int channel, int note, TMidiDue due);               // locked
  // The FillInState change without its event; false when refused or equal.
  bool ChangeFillInState(TFillInStateType value, TMidiDue due);  // locked
  // Plays one step; says which events the caller fires once unlocked.
  struct TTickEvents {
    int BeatNum = -1;
    int PercussStep = -1;
    bool FillInEnded = false;
  };
  void PlayStep(TTickEvents& events, TMidiDue due);  // locked
  // The step played, or -1 when the part did not play.
  int PlayPercussion(TMidiDue due);  // locked
  void PlayChord(TMidiDue due);      // locked
  void PlayArpeggio(TMidiDue due);   // locked
  void PlayBass(TMidiDue due);       // locked
  // A chord or bass step code: a hold leaves the channel sounding, anything
  // else silences it first; the note to strike, or -1 for none.
  int BeginPartStep(int channel, int code, TMidiDue due);  // locked
  // The section whose parts fill-in State puts into Main.
  const TAccompSectionType& FillInSection(TFillInStateType state) const;
  void FireBeat(int BeatNum);
  void FireNotify(const TAccompNotifyEvent& event);

  TPresetBankType FPresetBank{};
  const int FAccompStyleGroupNum = 0;
  int FAPercussVolume = 127;
  int FAChordVolume = 127;
  int FAArpeggioVolume = 127;
  int FABassVolume = 127;
  TAccompPartsType MainBackup{};
  TAccompStyleType CurrentStyle{};
  int SectionStep = 0;
  int PercussStep = 0;
  int ChordStep = 0;
  int ArpeggioStep = 0;
  int BassStep = 0;
  double FTempo = 0;
  bool FStart = false;
  int FCurrChordRoot = 48;
  int FAccompStyleIndex = 0;
  bool FSynchOn = false;
  TFillInStateType FFillInState = fsNoFillIn;
  TChordStyleNoVolumeType FTotalChordStyle{};
  int FAutoChordStyleIndex = 15;
  TMidiOut* FMidiOutput = nullptr;
  // Zero-filled and written by nothing: every slot is an empty style.
  TAccompStyleType FSelectableStyles[kSelectableStyleCount]{};
  TAccompStyleFileType FStyleLibrary{};
  const int MasterLevel = kMasterLevel;
  mutable std::mutex FPlayLock;
  // Taken before FPlayLock, never by the tick. Recursive: an event fired from
  // inside a setter may call another one on the same thread.
  std::recursive_mutex FControlLock;
  std::unique_ptr<TKvHiTimer> FTimer;
};
