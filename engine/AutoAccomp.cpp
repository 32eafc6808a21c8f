// The engine's life cycle, properties and the operations the tick shares
// with them. The tick itself is in AutoAccompTick.cpp.

#include "engine/AutoAccomp.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "midi/MidiOut.h"
#include "styles/StyleBank.h"

namespace {

// Pause between switching the timer off and silencing, at a stop.
constexpr std::chrono::milliseconds kStopSettleDelay{25};

// Programs (counted from 0) whose sound is a sustained pad: string ensemble 1
// and choir aahs. With one of these the chord channel holds the root.
constexpr int kPadProgramStrings = 48;
constexpr int kPadProgramChoir = 52;

// Copies the eight part fields; the section's other fields, TwoBars among them, stay behind.
TAccompPartsType PartsOf(const TAccompSectionType& section) {
  return {section.Percuss,  section.PercussVolume,  section.Chord, section.ChordVolume,
          section.Arpeggio, section.ArpeggioVolume, section.Bass,  section.BassVolume};
}

// Writes the eight part fields over the section's, leaving its other fields, TwoBars among them,
// as they were.
void PutParts(TAccompSectionType& section, const TAccompPartsType& parts) {
  section.Percuss = parts.Percuss;
  section.PercussVolume = parts.PercussVolume;
  section.Chord = parts.Chord;
  section.ChordVolume = parts.ChordVolume;
  section.Arpeggio = parts.Arpeggio;
  section.ArpeggioVolume = parts.ArpeggioVolume;
  section.Bass = parts.Bass;
  section.BassVolume = parts.BassVolume;
}

}  // namespace

// The timer runs Tick on its own highest-priority thread, not synchronised with the main thread,
// and starts disabled; it must exist before the setters below, which read and switch it.
// SetTempo(120) gives a 125 ms interval.
TAutoAccomp::TAutoAccomp(const TAutoAccompSetup& setup) {
  FTimer = std::make_unique<TKvHiTimer>(this);
  FTimer->SetMainThread(setup.MainThread);
  // Notes of a tick are due when the tick was, however late the worker woke.
  FTimer->SetOnTimer([this](void*) { Tick(TKvHiTimer::CurrentTickDue()); });
  FTimer->SetSynchronize(false);
  FTimer->SetUseThread(true);
  FTimer->SetThreadPriority(tpHighest);
  FTimer->SetEnabled(false);

  FStart = false;
  // Loads selectable slot 0 into CurrentStyle and MainBackup; with no output set yet, its program
  // changes go nowhere.
  SetAccompStyleIndex(0);
  FCurrChordRoot = 48;
  SetTempo(120);
  SetTotalChordStyle(ChordStyleTable[kDefaultChordStyleIndex]);
  FAutoChordStyleIndex = static_cast<int>(kDefaultChordStyleIndex);

  FillPresetBank(FPresetBank);
  BuildStyleLibrary(FPresetBank, FStyleLibrary, setup.AccompStylesFolder);
}

// Stopping first switches the timer off and silences the parts while the output and style still
// exist; the timer is released next, before the other members.
TAutoAccomp::~TAutoAccomp() {
  SetStart(false);
  FTimer.reset();
}

// An index outside the chord style table is ignored; FControlLock is taken before FPlayLock, the
// order every setter keeps.
void TAutoAccomp::SetAutoChordStyleIndex(int value) {
  std::lock_guard<std::recursive_mutex> control(FControlLock);
  if (value < 0 || value >= static_cast<int>(kChordStyleCount)) return;
  FAutoChordStyleIndex = value;
  SetTotalChordStyle(ChordStyleTable[static_cast<std::size_t>(value)]);
}

void TAutoAccomp::SetTotalChordStyle(const TChordStyleNoVolumeType& value) {
  std::lock_guard<std::mutex> lock(FPlayLock);
  FTotalChordStyle = value;
}

void TAutoAccomp::SetAPercussVolume(int value) {
  std::lock_guard<std::mutex> lock(FPlayLock);
  FAPercussVolume = value;
}

void TAutoAccomp::SetAChordVolume(int value) {
  std::lock_guard<std::mutex> lock(FPlayLock);
  FAChordVolume = value;
}

void TAutoAccomp::SetAArpeggioVolume(int value) {
  std::lock_guard<std::mutex> lock(FPlayLock);
  FAArpeggioVolume = value;
}

void TAutoAccomp::SetABassVolume(int value) {
  std::lock_guard<std::mutex> lock(FPlayLock);
  FABassVolume = value;
}

// An index outside 0..11 is ignored; any other value restarts playback from the first step of that
// slot.
void TAutoAccomp::SetAccompStyleIndex(int value) {
  std::lock_guard<std::recursive_mutex> control(FControlLock);
  if (value < 0 || value >= kSelectableStyleCount) return;
  FAccompStyleIndex = value;
  LoadStyle(FSelectableStyles[value]);
}

// The root and the pad note change under FPlayLock; the chord name event fires once the lock is
// released, so a handler may call back into the engine.
void TAutoAccomp::SetCurrChordRoot(int value) {
  {
    std::lock_guard<std::mutex> lock(FPlayLock);
    FCurrChordRoot = value;
    SoundPadRoot(value, kDueNow);
  }
  if (OnAutoChordChange) OnAutoChordChange(this, GetChordName(value));
}

TFillInStateType TAutoAccomp::FillInState() const {
  std::lock_guard<std::mutex> lock(FPlayLock);
  return FFillInState;
}

void TAutoAccomp::SetFillInState(TFillInStateType value) {
  bool changed;
  {
    std::lock_guard<std::mutex> lock(FPlayLock);
    changed = ChangeFillInState(value, kDueNow);
  }
  if (changed) FireNotify(OnFillInEndEvent);
}

// Entering a fill-in copies its parts over Main, whose own parts stay in MainBackup; leaving
// restores them from there, and going from fill-in 1 to 2 simply overwrites Main. An accepted
// change resends the programs, which silences the parts, restarts the steps and sounds the pad
// root again; a fill-in whose percussion has 0 beats, or an unknown state, changes nothing and
// returns false.
bool TAutoAccomp::ChangeFillInState(TFillInStateType value, TMidiDue due) {
  if (value == FFillInState) return false;
  switch (value) {
    case fsNoFillIn:
      PutParts(CurrentStyle.Main, MainBackup);
      break;
    case fsFillIn1:
    case fsFillIn2: {
      const TAccompSectionType& fillIn = FillInSection(value);
      // A fill-in without a percussion pattern cannot be entered.
      if (fillIn.Percuss.Beats == 0) return false;
      PutParts(CurrentStyle.Main, PartsOf(fillIn));
      break;
    }
    default:
      return false;
  }
  FFillInState = value;
  SendPrograms(due);
  ResetSteps();
  SoundPadRoot(FCurrChordRoot, due);
  return true;
}

// Any fill-in ends before a start or stop, so Main holds its own parts. A start silences, rewinds,
// returns the root to 48 and sends programs before the timer runs; a stop switches the timer off,
// waits the settle delay, silences and fires beat -1.
void TAutoAccomp::SetStart(bool value) {
  std::lock_guard<std::recursive_mutex> control(FControlLock);
  if (value == FStart) return;
  {
    // The tick reads Start through SoundPadRoot when a fill-in ends.
    std::lock_guard<std::mutex> lock(FPlayLock);
    FStart = value;
  }
  SetFillInState(fsNoFillIn);
  if (value) {
    FSynchOn = false;
    {
      std::lock_guard<std::mutex> lock(FPlayLock);
      SilenceAllParts(kDueNow);
      ResetSteps();
    }
    SetCurrChordRoot(48);
    {
      std::lock_guard<std::mutex> lock(FPlayLock);
      SendPrograms(kDueNow);
      // SendPrograms silenced the chord channel, so the pad root set by SetCurrChordRoot is struck
      // again.
      SoundPadRoot(FCurrChordRoot, kDueNow);
    }
    FTimer->SetEnabled(true);
  } else {
    // Never with FPlayLock held: switching off waits for a running tick.
    FTimer->SetEnabled(false);
    FSynchOn = false;
    std::this_thread::sleep_for(kStopSettleDelay);
    {
      std::lock_guard<std::mutex> lock(FPlayLock);
      SilenceAllParts(kDueNow);
    }
    FireBeat(-1);
  }
}

// A step lasts 15000/tempo ms, a quarter of a beat: 120 gives 125 ms. The stored tempo comes back
// from the rounded interval, so 70 gives 214 ms and about 70.09; above 30000 the interval rounds
// to 0 and the value is stored as given, and under about 0.23 the interval is clamped to 65535.
void TAutoAccomp::SetTempo(double value) {
  std::lock_guard<std::recursive_mutex> control(FControlLock);
  if (value == FTempo) return;
  // No caller passes these; the interval would be meaningless.
  if (!(value > 0) || !std::isfinite(value)) return;
  const bool wasEnabled = FTimer->Enabled();
  FTimer->SetEnabled(false);
  {
    std::lock_guard<std::mutex> lock(FPlayLock);
    SilenceAllParts(kDueNow);
    ResetSteps();
  }
  // nearbyint rounds an exact half to the even neighbour (62.5 gives 62).
  const double steps = std::nearbyint(15000.0 / value);
  const double maxInterval = std::numeric_limits<std::uint16_t>::max();
  FTimer->SetInterval(static_cast<std::uint16_t>(std::min(steps, maxInterval)));
  FTimer->SetEnabled(wasEnabled);
  const int interval = FTimer->Interval();
  FTempo = interval > 0 ? 15000.0 / interval : value;
}

// Ignored while stopped. Switching on halts the timer and silences the parts until synch is
// switched off, which rewinds the steps, fires OnSynchEndEvent and restarts the timer; either way
// a fill-in ends.
void TAutoAccomp::SetSynchOn(bool value) {
  std::lock_guard<std::recursive_mutex> control(FControlLock);
  if (value == FSynchOn || !FStart) return;
  if (value) {
    FTimer->SetEnabled(false);
    {
      std::lock_guard<std::mutex> lock(FPlayLock);
      SilenceAllParts(kDueNow);
    }
    FireBeat(-1);
    FSynchOn = true;
  } else {
    FSynchOn = false;
    {
      std::lock_guard<std::mutex> lock(FPlayLock);
      SilenceAllParts(kDueNow);
      ResetSteps();
    }
    FireNotify(OnSynchEndEvent);
    FTimer->SetEnabled(true);
  }
  SetFillInState(fsNoFillIn);
}

void TAutoAccomp::SetMidiOutput(TMidiOut* output) {
  std::lock_guard<std::mutex> lock(FPlayLock);
  FMidiOutput = output;
}

// The timer is off while the style is swapped and left as it was afterwards. The fill-in state is
// reset without restoring Main, since the new style replaces it, and MainBackup is then taken from
// the new Main.
void TAutoAccomp::LoadStyle(const TAccompStyleType& style, TMidiDue due) {
  std::lock_guard<std::recursive_mutex> control(FControlLock);
  const bool wasEnabled = FTimer->Enabled();
  FTimer->SetEnabled(false);
  {
    std::lock_guard<std::mutex> lock(FPlayLock);
    // The fill-in's parts go with the old style: nothing to restore.
    FFillInState = fsNoFillIn;
    ResetSteps();
    CurrentStyle = style;
    SendPrograms(due);
    SoundPadRoot(FCurrChordRoot, due);
    MainBackup = PartsOf(CurrentStyle.Main);
  }
  FireNotify(OnAccompStyleChange);
  FireBeat(-1);
  FTimer->SetEnabled(wasEnabled);
}

// MainBackup is taken from the new Main before a playing fill-in's parts, now from the new style,
// are laid over it again.
void TAutoAccomp::LoadStyleInPlace(const TAccompStyleType& style) {
  std::lock_guard<std::recursive_mutex> control(FControlLock);
  std::lock_guard<std::mutex> lock(FPlayLock);
  CurrentStyle = style;
  MainBackup = PartsOf(CurrentStyle.Main);
  if (FFillInState != fsNoFillIn) PutParts(CurrentStyle.Main, PartsOf(FillInSection(FFillInState)));
}

// Any state other than fsFillIn2, fsNoFillIn included, gives FillIn1.
const TAccompSectionType& TAutoAccomp::FillInSection(TFillInStateType state) const {
  return state == fsFillIn2 ? CurrentStyle.FillIn2 : CurrentStyle.FillIn1;
}

TChordNotesType TAutoAccomp::GetChordNotes(int root) const {
  return VoiceChord(FTotalChordStyle, root);
}

// Sends a note-off for each note the output lists on the channel, skipping negative entries.
void TAutoAccomp::SilenceChannel(int channel, TMidiDue due) {
  if (FMidiOutput == nullptr) return;
  for (int note : FMidiOutput->ChannelNotes(channel))
    if (note >= 0) FMidiOutput->NoteOff(channel, note, due);
}

void TAutoAccomp::SilenceAllParts(TMidiDue due) {
  SilenceChannel(PercussChannel, due);
  SilenceChannel(ChordChannel, due);
  SilenceChannel(ArpeggioChannel, due);
  SilenceChannel(BassChannel, due);
}

void TAutoAccomp::ResetSteps() {
  SectionStep = 0;
  PercussStep = 0;
  ChordStep = 0;
  ArpeggioStep = 0;
  BassStep = 0;
}

// Programs come from Main, which holds the fill-in's parts while one plays.
void TAutoAccomp::SendPrograms(TMidiDue due) {
  if (FMidiOutput == nullptr) return;
  SilenceAllParts(due);
  // The percussion channel keeps its drum kit: no program change there.
  FMidiOutput->ChangeProgramNum(ChordChannel, CurrentStyle.Main.Chord.Program, due);
  FMidiOutput->ChangeProgramNum(ArpeggioChannel, CurrentStyle.Main.Arpeggio.Program, due);
  FMidiOutput->ChangeProgramNum(BassChannel, CurrentStyle.Main.Bass.Program, due);
}

// Only the string and choir pad programs hold the root. Its velocity is ChordVolume * 127 / 9: 9
// gives 127, 5 gives 70. The channel is silenced even when stopped, but the note sounds only once
// started.
void TAutoAccomp::SoundPadRoot(int root, TMidiDue due) {
  const int program = CurrentStyle.Main.Chord.Program;
  if (program != kPadProgramStrings && program != kPadProgramChoir) return;
  SilenceChannel(ChordChannel, due);
  // The chord level of the engine does not enter the pad's velocity.
  if (FStart) PartNoteOn(ChordChannel, root, CurrentStyle.Main.ChordVolume * MasterLevel / 9, due);
}

void TAutoAccomp::PartNoteOn(int channel, int note, int velocity, TMidiDue due) {
  if (FMidiOutput != nullptr) FMidiOutput->NoteOn(channel, note, velocity, due);
}

void TAutoAccomp::PartNoteOff(int channel, int note, TMidiDue due) {
  if (FMidiOutput != nullptr) FMidiOutput->NoteOff(channel, note, due);
}

// Beat -1 is what stops, synch and style loads send to mark that no beat is playing.
void TAutoAccomp::FireBeat(int BeatNum) {
  if (OnNewBeatEvent) OnNewBeatEvent(this, BeatNum);
}

void TAutoAccomp::FireNotify(const TAccompNotifyEvent& event) {
  if (event) event(this);
}
