// The step sequencer: one call of Tick plays one step (a quarter of a beat)
// of CurrentStyle.Main, which holds the fill-in's parts while one plays.

#include <algorithm>
#include <cstdint>

#include "engine/AutoAccomp.h"

namespace {

// Levels are unchecked ints, so the products are taken in 64 bits and brought
// back into the range NoteOn understands: above 127 is sent as 127, below 0
// is not sent. Within the valid ranges this is exactly the 32-bit formula.
int LevelVelocity(std::int64_t Product, std::int64_t Divisor) {
  return static_cast<int>(std::clamp<std::int64_t>(Product / Divisor, -1, 127));
}

// Next position of a part's counter, which wraps at its pattern's length.
int NextStep(int Step, int Length) { return (Step + 1) % Length; }

}  // namespace

int PercussVelocity(int MasterLevel, int AccompLevel, int PartVolume, int TrackVolume) {
  return LevelVelocity(std::int64_t{MasterLevel} * AccompLevel * PartVolume * TrackVolume, 10287);
}

void TAutoAccomp::Tick(TMidiDue Due) {
  TTickEvents Events;
  {
    std::lock_guard<std::mutex> Lock(PlayLock);
    PlayStep(Events, Due);
  }
  if (Events.PercussStep >= 0 && OnPercussStepEvent)
    OnPercussStepEvent(this, Events.PercussStep, Due.value_or(MidiClock::now()));
  if (Events.BeatNum >= 0) FireBeat(Events.BeatNum);
  if (Events.FillInEnded) FireNotify(OnFillInEndEvent);
}

void TAutoAccomp::PlayStep(TTickEvents& Events, TMidiDue Due) {
  if (MidiOutputValue == nullptr) return;
  if (CurrentStyle.BeatsPerBar == 0) return;

  // Percussion, chord, arpeggio, bass: the order their messages go out in.
  Events.PercussStep = PlayPercussion(Due);
  PlayChord(Due);
  PlayArpeggio(Due);
  PlayBass(Due);

  if (SectionStep % 4 == 0) Events.BeatNum = SectionStep / 4;
  ++SectionStep;

  // The main section just repeats; a fill-in hands back to the main section,
  // which silences everything and sends the main programs again.
  if (FillInStateValue == fsNoFillIn) {
    if (SectionStep >= SectionStepCount(CurrentStyle, CurrentStyle.Main)) ResetSteps();
  } else if (SectionStep >= SectionStepCount(CurrentStyle, FillInSection(FillInStateValue))) {
    Events.FillInEnded = ChangeFillInState(fsNoFillIn, Due);
    ResetSteps();
  }
}

// Pattern lengths come clamped to 0..32: a longer claim from a file never
// indexes past step 31, and a negative one silences the part like 0 does.
// A part that does not play leaves its counter where it is.

int TAutoAccomp::PlayPercussion(TMidiDue Due) {
  const TAccompSectionType& Main = CurrentStyle.Main;
  if (Main.PercussVolume <= 0 || Main.Percuss.Beats == 0) return -1;
  const int Length = PatternStepCount(Main.Percuss);
  if (Length <= 0) return -1;
  if (PercussStep >= Length) PercussStep = 0;
  for (const TPercussTrackType& Track : Main.Percuss.Tracks) {
    if (!Track.Enabled) continue;
    if (Track.Stop[PercussStep]) PartNoteOff(PercussChannel, Track.Note, Due);
    if (Track.Play[PercussStep]) {
      const int Velocity =
          PercussVelocity(MasterLevel, APercussVolumeValue, Main.PercussVolume, Track.Volume);
      if (Velocity > 0) PartNoteOn(PercussChannel, Track.Note, Velocity, Due);
    }
  }
  const int Played = PercussStep;
  PercussStep = NextStep(PercussStep, Length);
  return Played;
}

void TAutoAccomp::PlayChord(TMidiDue Due) {
  const TAccompSectionType& Main = CurrentStyle.Main;
  if (Main.ChordVolume <= 0 || Main.Chord.Beats == 0) return;
  const int Length = PatternStepCount(Main.Chord);
  if (Length <= 0) return;
  if (ChordStep >= Length) ChordStep = 0;
  const int Note = BeginPartStep(ChordChannel, Main.Chord.Steps[ChordStep], Due);
  if (Note >= 0) {
    const TChordNotesType Notes = GetChordNotes(Note);
    const int Velocity =
        LevelVelocity(std::int64_t{MasterLevel} * AChordVolumeValue * Main.ChordVolume, 1143);
    if (Velocity > 0) {
      for (int ChordNote : Notes)
        if (ChordNote >= 0) PartNoteOn(ChordChannel, ChordNote, Velocity, Due);
    }
  }
  ChordStep = NextStep(ChordStep, Length);
}

void TAutoAccomp::PlayArpeggio(TMidiDue Due) {
  const TAccompSectionType& Main = CurrentStyle.Main;
  if (Main.ArpeggioVolume <= 0 || Main.Arpeggio.Beats == 0) return;
  const int Length = PatternStepCount(Main.Arpeggio);
  if (Length <= 0) return;
  if (ArpeggioStep >= Length) ArpeggioStep = 0;
  // Both voices share the channel: it is silenced once, before the first
  // voice that does not hold.
  bool Silenced = false;
  for (const auto& Voice : Main.Arpeggio.Steps) {
    const int Code = Voice[ArpeggioStep];
    if (Code == StepHold) continue;
    if (!Silenced) {
      SilenceChannel(ArpeggioChannel, Due);
      Silenced = true;
    }
    if (Code == StepRest) continue;
    const int Note = StepCodeToNote(CurrChordRootValue, Code);
    if (Note >= 0)
      PartNoteOn(ArpeggioChannel, Note,
                 LevelVelocity(
                     std::int64_t{MasterLevel} * AArpeggioVolumeValue * Main.ArpeggioVolume, 1143),
                 Due);
  }
  ArpeggioStep = NextStep(ArpeggioStep, Length);
}

void TAutoAccomp::PlayBass(TMidiDue Due) {
  const TAccompSectionType& Main = CurrentStyle.Main;
  if (Main.BassVolume <= 0 || Main.Bass.Beats == 0) return;
  const int Length = PatternStepCount(Main.Bass);
  if (Length <= 0) return;
  if (BassStep >= Length) BassStep = 0;
  const int Note = BeginPartStep(BassChannel, Main.Bass.Steps[BassStep], Due);
  if (Note >= 0)
    PartNoteOn(BassChannel, Note,
               LevelVelocity(std::int64_t{MasterLevel} * ABassVolumeValue * Main.BassVolume, 1143),
               Due);
  BassStep = NextStep(BassStep, Length);
}

int TAutoAccomp::BeginPartStep(int Channel, int Code, TMidiDue Due) {
  if (Code == StepHold) return -1;
  SilenceChannel(Channel, Due);
  if (Code == StepRest) return -1;
  return StepCodeToNote(CurrChordRootValue, Code);
}
