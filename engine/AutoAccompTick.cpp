// The step sequencer: one call of Tick plays one step (a quarter of a beat)
// of CurrentStyle.Main, which holds the fill-in's parts while one plays.

#include <algorithm>
#include <cstdint>

#include "engine/AutoAccomp.h"

namespace {

// Levels are unchecked ints, so the products are taken in 64 bits and brought
// back into the range NoteOn understands: above 127 is sent as 127, below 0
// is not sent. Within the valid ranges this is exactly the 32-bit formula.
int LevelVelocity(std::int64_t product, std::int64_t divisor) {
  return static_cast<int>(std::clamp<std::int64_t>(product / divisor, -1, 127));
}

// Next position of a part's counter, which wraps at its pattern's length.
int NextStep(int step, int length) { return (step + 1) % length; }

}  // namespace

int PercussVelocity(int masterLevel, int accompLevel, int partVolume, int trackVolume) {
  return LevelVelocity(std::int64_t{masterLevel} * accompLevel * partVolume * trackVolume, 10287);
}

void TAutoAccomp::Tick(TMidiDue due) {
  TTickEvents events;
  {
    std::lock_guard<std::mutex> lock(FPlayLock);
    PlayStep(events, due);
  }
  if (events.PercussStep >= 0 && OnPercussStepEvent)
    OnPercussStepEvent(this, events.PercussStep, due.value_or(TMidiClock::now()));
  if (events.BeatNum >= 0) FireBeat(events.BeatNum);
  if (events.FillInEnded) FireNotify(OnFillInEndEvent);
}

void TAutoAccomp::PlayStep(TTickEvents& events, TMidiDue due) {
  if (FMidiOutput == nullptr) return;
  if (CurrentStyle.BeatsPerBar == 0) return;

  // Percussion, chord, arpeggio, bass: the order their messages go out in.
  events.PercussStep = PlayPercussion(due);
  PlayChord(due);
  PlayArpeggio(due);
  PlayBass(due);

  if (SectionStep % 4 == 0) events.BeatNum = SectionStep / 4;
  ++SectionStep;

  // The main section just repeats; a fill-in hands back to the main section,
  // which silences everything and sends the main programs again.
  if (FFillInState == fsNoFillIn) {
    if (SectionStep >= SectionStepCount(CurrentStyle, CurrentStyle.Main)) ResetSteps();
  } else if (SectionStep >= SectionStepCount(CurrentStyle, FillInSection(FFillInState))) {
    events.FillInEnded = ChangeFillInState(fsNoFillIn, due);
    ResetSteps();
  }
}

// Pattern lengths come clamped to 0..32: a longer claim from a file never
// indexes past step 31, and a negative one silences the part like 0 does.
// A part that does not play leaves its counter where it is.

int TAutoAccomp::PlayPercussion(TMidiDue due) {
  const TAccompSectionType& main = CurrentStyle.Main;
  if (main.PercussVolume <= 0 || main.Percuss.Beats == 0) return -1;
  const int length = PatternStepCount(main.Percuss);
  if (length <= 0) return -1;
  if (PercussStep >= length) PercussStep = 0;
  for (const TPercussTrackType& track : main.Percuss.Tracks) {
    if (!track.Enabled) continue;
    if (track.Stop[PercussStep]) PartNoteOff(PercussChannel, track.Note, due);
    if (track.Play[PercussStep]) {
      const int velocity =
          PercussVelocity(MasterLevel, FAPercussVolume, main.PercussVolume, track.Volume);
      if (velocity > 0) PartNoteOn(PercussChannel, track.Note, velocity, due);
    }
  }
  const int played = PercussStep;
  PercussStep = NextStep(PercussStep, length);
  return played;
}

void TAutoAccomp::PlayChord(TMidiDue due) {
  const TAccompSectionType& main = CurrentStyle.Main;
  if (main.ChordVolume <= 0 || main.Chord.Beats == 0) return;
  const int length = PatternStepCount(main.Chord);
  if (length <= 0) return;
  if (ChordStep >= length) ChordStep = 0;
  const int note = BeginPartStep(ChordChannel, main.Chord.Steps[ChordStep], due);
  if (note >= 0) {
    const TChordNotesType notes = GetChordNotes(note);
    const int velocity =
        LevelVelocity(std::int64_t{MasterLevel} * FAChordVolume * main.ChordVolume, 1143);
    if (velocity > 0) {
      for (int chordNote : notes)
        if (chordNote >= 0) PartNoteOn(ChordChannel, chordNote, velocity, due);
    }
  }
  ChordStep = NextStep(ChordStep, length);
}

void TAutoAccomp::PlayArpeggio(TMidiDue due) {
  const TAccompSectionType& main = CurrentStyle.Main;
  if (main.ArpeggioVolume <= 0 || main.Arpeggio.Beats == 0) return;
  const int length = PatternStepCount(main.Arpeggio);
  if (length <= 0) return;
  if (ArpeggioStep >= length) ArpeggioStep = 0;
  // Both voices share the channel: it is silenced once, before the first
  // voice that does not hold.
  bool silenced = false;
  for (const auto& voice : main.Arpeggio.Steps) {
    const int code = voice[ArpeggioStep];
    if (code == StepHold) continue;
    if (!silenced) {
      SilenceChannel(ArpeggioChannel, due);
      silenced = true;
    }
    if (code == StepRest) continue;
    const int note = StepCodeToNote(FCurrChordRoot, code);
    if (note >= 0)
      PartNoteOn(
          ArpeggioChannel, note,
          LevelVelocity(std::int64_t{MasterLevel} * FAArpeggioVolume * main.ArpeggioVolume, 1143),
          due);
  }
  ArpeggioStep = NextStep(ArpeggioStep, length);
}

void TAutoAccomp::PlayBass(TMidiDue due) {
  const TAccompSectionType& main = CurrentStyle.Main;
  if (main.BassVolume <= 0 || main.Bass.Beats == 0) return;
  const int length = PatternStepCount(main.Bass);
  if (length <= 0) return;
  if (BassStep >= length) BassStep = 0;
  const int note = BeginPartStep(BassChannel, main.Bass.Steps[BassStep], due);
  if (note >= 0)
    PartNoteOn(BassChannel, note,
               LevelVelocity(std::int64_t{MasterLevel} * FABassVolume * main.BassVolume, 1143),
               due);
  BassStep = NextStep(BassStep, length);
}

int TAutoAccomp::BeginPartStep(int channel, int code, TMidiDue due) {
  if (code == StepHold) return -1;
  SilenceChannel(channel, due);
  if (code == StepRest) return -1;
  return StepCodeToNote(FCurrChordRoot, code);
}
