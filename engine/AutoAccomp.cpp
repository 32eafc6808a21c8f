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

TAccompPartsType PartsOf(const TAccompSectionType& Section) {
  return {Section.Percuss,  Section.PercussVolume,  Section.Chord, Section.ChordVolume,
          Section.Arpeggio, Section.ArpeggioVolume, Section.Bass,  Section.BassVolume};
}

void PutParts(TAccompSectionType& Section, const TAccompPartsType& Parts) {
  Section.Percuss = Parts.Percuss;
  Section.PercussVolume = Parts.PercussVolume;
  Section.Chord = Parts.Chord;
  Section.ChordVolume = Parts.ChordVolume;
  Section.Arpeggio = Parts.Arpeggio;
  Section.ArpeggioVolume = Parts.ArpeggioVolume;
  Section.Bass = Parts.Bass;
  Section.BassVolume = Parts.BassVolume;
}

}  // namespace

TAutoAccomp::TAutoAccomp(const TAutoAccompSetup& Setup) {
  TimerValue = std::make_unique<TKvHiTimer>(this);
  TimerValue->SetMainThread(Setup.MainThread);
  // Notes of a tick are due when the tick was, however late the worker woke.
  TimerValue->SetOnTimer([this](void*) { Tick(TKvHiTimer::CurrentTickDue()); });
  TimerValue->SetSynchronize(false);
  TimerValue->SetUseThread(true);
  TimerValue->SetThreadPriority(tpHighest);
  TimerValue->SetEnabled(false);

  StartValue = false;
  SetAccompStyleIndex(0);
  CurrChordRootValue = 48;
  SetTempo(120);
  SetTotalChordStyle(ChordStyleTable[kDefaultChordStyleIndex]);
  AutoChordStyleIndexValue = static_cast<int>(kDefaultChordStyleIndex);

  FillPresetBank(PresetBankValue);
  BuildStyleLibrary(PresetBankValue, StyleLibraryValue, Setup.AccompStylesFolder);
}

TAutoAccomp::~TAutoAccomp() {
  SetStart(false);
  TimerValue.reset();
}

void TAutoAccomp::SetAutoChordStyleIndex(int Value) {
  std::lock_guard<std::recursive_mutex> Control(ControlLock);
  if (Value < 0 || Value >= static_cast<int>(kChordStyleCount)) return;
  AutoChordStyleIndexValue = Value;
  SetTotalChordStyle(ChordStyleTable[static_cast<std::size_t>(Value)]);
}

void TAutoAccomp::SetTotalChordStyle(const TChordStyleNoVolumeType& Value) {
  std::lock_guard<std::mutex> Lock(PlayLock);
  TotalChordStyleValue = Value;
}

void TAutoAccomp::SetAPercussVolume(int Value) {
  std::lock_guard<std::mutex> Lock(PlayLock);
  APercussVolumeValue = Value;
}

void TAutoAccomp::SetAChordVolume(int Value) {
  std::lock_guard<std::mutex> Lock(PlayLock);
  AChordVolumeValue = Value;
}

void TAutoAccomp::SetAArpeggioVolume(int Value) {
  std::lock_guard<std::mutex> Lock(PlayLock);
  AArpeggioVolumeValue = Value;
}

void TAutoAccomp::SetABassVolume(int Value) {
  std::lock_guard<std::mutex> Lock(PlayLock);
  ABassVolumeValue = Value;
}

void TAutoAccomp::SetAccompStyleIndex(int Value) {
  std::lock_guard<std::recursive_mutex> Control(ControlLock);
  if (Value < 0 || Value >= kSelectableStyleCount) return;
  AccompStyleIndexValue = Value;
  LoadStyle(SelectableStylesValue[Value]);
}

void TAutoAccomp::SetCurrChordRoot(int Value) {
  {
    std::lock_guard<std::mutex> Lock(PlayLock);
    CurrChordRootValue = Value;
    SoundPadRoot(Value, kDueNow);
  }
  if (OnAutoChordChange) OnAutoChordChange(this, GetChordName(Value));
}

TFillInStateType TAutoAccomp::FillInState() const {
  std::lock_guard<std::mutex> Lock(PlayLock);
  return FillInStateValue;
}

void TAutoAccomp::SetFillInState(TFillInStateType Value) {
  bool Changed;
  {
    std::lock_guard<std::mutex> Lock(PlayLock);
    Changed = ChangeFillInState(Value, kDueNow);
  }
  if (Changed) FireNotify(OnFillInEndEvent);
}

bool TAutoAccomp::ChangeFillInState(TFillInStateType Value, TMidiDue Due) {
  if (Value == FillInStateValue) return false;
  switch (Value) {
    case fsNoFillIn:
      PutParts(CurrentStyle.Main, MainBackup);
      break;
    case fsFillIn1:
    case fsFillIn2: {
      const TAccompSectionType& FillIn = FillInSection(Value);
      // A fill-in without a percussion pattern cannot be entered.
      if (FillIn.Percuss.Beats == 0) return false;
      PutParts(CurrentStyle.Main, PartsOf(FillIn));
      break;
    }
    default:
      return false;
  }
  FillInStateValue = Value;
  SendPrograms(Due);
  ResetSteps();
  SoundPadRoot(CurrChordRootValue, Due);
  return true;
}

void TAutoAccomp::SetStart(bool Value) {
  std::lock_guard<std::recursive_mutex> Control(ControlLock);
  if (Value == StartValue) return;
  {
    // The tick reads Start through SoundPadRoot when a fill-in ends.
    std::lock_guard<std::mutex> Lock(PlayLock);
    StartValue = Value;
  }
  SetFillInState(fsNoFillIn);
  if (Value) {
    SynchOnValue = false;
    {
      std::lock_guard<std::mutex> Lock(PlayLock);
      SilenceAllParts(kDueNow);
      ResetSteps();
    }
    SetCurrChordRoot(48);
    {
      std::lock_guard<std::mutex> Lock(PlayLock);
      SendPrograms(kDueNow);
      SoundPadRoot(CurrChordRootValue, kDueNow);
    }
    TimerValue->SetEnabled(true);
  } else {
    // Never with PlayLock held: switching off waits for a running tick.
    TimerValue->SetEnabled(false);
    SynchOnValue = false;
    std::this_thread::sleep_for(kStopSettleDelay);
    {
      std::lock_guard<std::mutex> Lock(PlayLock);
      SilenceAllParts(kDueNow);
    }
    FireBeat(-1);
  }
}

void TAutoAccomp::SetTempo(double Value) {
  std::lock_guard<std::recursive_mutex> Control(ControlLock);
  if (Value == TempoValue) return;
  // No caller passes these; the interval would be meaningless.
  if (!(Value > 0) || !std::isfinite(Value)) return;
  const bool WasEnabled = TimerValue->Enabled();
  TimerValue->SetEnabled(false);
  {
    std::lock_guard<std::mutex> Lock(PlayLock);
    SilenceAllParts(kDueNow);
    ResetSteps();
  }
  // nearbyint rounds an exact half to the even neighbour (62.5 gives 62).
  const double Steps = std::nearbyint(15000.0 / Value);
  const double MaxInterval = std::numeric_limits<std::uint16_t>::max();
  TimerValue->SetInterval(static_cast<std::uint16_t>(std::min(Steps, MaxInterval)));
  TimerValue->SetEnabled(WasEnabled);
  const int Interval = TimerValue->Interval();
  TempoValue = Interval > 0 ? 15000.0 / Interval : Value;
}

void TAutoAccomp::SetSynchOn(bool Value) {
  std::lock_guard<std::recursive_mutex> Control(ControlLock);
  if (Value == SynchOnValue || !StartValue) return;
  if (Value) {
    TimerValue->SetEnabled(false);
    {
      std::lock_guard<std::mutex> Lock(PlayLock);
      SilenceAllParts(kDueNow);
    }
    FireBeat(-1);
    SynchOnValue = true;
  } else {
    SynchOnValue = false;
    {
      std::lock_guard<std::mutex> Lock(PlayLock);
      SilenceAllParts(kDueNow);
      ResetSteps();
    }
    FireNotify(OnSynchEndEvent);
    TimerValue->SetEnabled(true);
  }
  SetFillInState(fsNoFillIn);
}

void TAutoAccomp::SetMidiOutput(TMidiOut* Output) {
  std::lock_guard<std::mutex> Lock(PlayLock);
  MidiOutputValue = Output;
}

void TAutoAccomp::LoadStyle(const TAccompStyleType& Style, TMidiDue Due) {
  std::lock_guard<std::recursive_mutex> Control(ControlLock);
  const bool WasEnabled = TimerValue->Enabled();
  TimerValue->SetEnabled(false);
  {
    std::lock_guard<std::mutex> Lock(PlayLock);
    // The fill-in's parts go with the old style: nothing to restore.
    FillInStateValue = fsNoFillIn;
    ResetSteps();
    CurrentStyle = Style;
    SendPrograms(Due);
    SoundPadRoot(CurrChordRootValue, Due);
    MainBackup = PartsOf(CurrentStyle.Main);
  }
  FireNotify(OnAccompStyleChange);
  FireBeat(-1);
  TimerValue->SetEnabled(WasEnabled);
}

const TAccompSectionType& TAutoAccomp::FillInSection(TFillInStateType State) const {
  return State == fsFillIn2 ? CurrentStyle.FillIn2 : CurrentStyle.FillIn1;
}

TChordNotesType TAutoAccomp::GetChordNotes(int Root) const {
  return VoiceChord(TotalChordStyleValue, Root);
}

void TAutoAccomp::SilenceChannel(int Channel, TMidiDue Due) {
  if (MidiOutputValue == nullptr) return;
  for (int Note : MidiOutputValue->ChannelNotes(Channel))
    if (Note >= 0) MidiOutputValue->NoteOff(Channel, Note, Due);
}

void TAutoAccomp::SilenceAllParts(TMidiDue Due) {
  SilenceChannel(PercussChannel, Due);
  SilenceChannel(ChordChannel, Due);
  SilenceChannel(ArpeggioChannel, Due);
  SilenceChannel(BassChannel, Due);
}

void TAutoAccomp::ResetSteps() {
  SectionStep = 0;
  PercussStep = 0;
  ChordStep = 0;
  ArpeggioStep = 0;
  BassStep = 0;
}

void TAutoAccomp::SendPrograms(TMidiDue Due) {
  if (MidiOutputValue == nullptr) return;
  SilenceAllParts(Due);
  // The percussion channel keeps its drum kit: no program change there.
  MidiOutputValue->ChangeProgramNum(ChordChannel, CurrentStyle.Main.Chord.Program, Due);
  MidiOutputValue->ChangeProgramNum(ArpeggioChannel, CurrentStyle.Main.Arpeggio.Program, Due);
  MidiOutputValue->ChangeProgramNum(BassChannel, CurrentStyle.Main.Bass.Program, Due);
}

void TAutoAccomp::SoundPadRoot(int Root, TMidiDue Due) {
  const int Program = CurrentStyle.Main.Chord.Program;
  if (Program != kPadProgramStrings && Program != kPadProgramChoir) return;
  SilenceChannel(ChordChannel, Due);
  // The chord level of the engine does not enter the pad's velocity.
  if (StartValue)
    PartNoteOn(ChordChannel, Root, CurrentStyle.Main.ChordVolume * MasterLevel / 9, Due);
}

void TAutoAccomp::PartNoteOn(int Channel, int Note, int Velocity, TMidiDue Due) {
  if (MidiOutputValue != nullptr) MidiOutputValue->NoteOn(Channel, Note, Velocity, Due);
}

void TAutoAccomp::PartNoteOff(int Channel, int Note, TMidiDue Due) {
  if (MidiOutputValue != nullptr) MidiOutputValue->NoteOff(Channel, Note, Due);
}

void TAutoAccomp::FireBeat(int BeatNum) {
  if (OnNewBeatEvent) OnNewBeatEvent(this, BeatNum);
}

void TAutoAccomp::FireNotify(const TAccompNotifyEvent& Event) {
  if (Event) Event(this);
}
