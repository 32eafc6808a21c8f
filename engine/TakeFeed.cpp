/*
 * Passes the worker's steps and the input's hits to the take recorder while a take is open, and
 * sends each beat's click to the output. The open flag gates both threads; the click settings and
 * the sounding click note are shared under FClickLock.
 */
#include "engine/TakeFeed.h"

#include "engine/MetronomeClick.h"
#include "midi/MidiOut.h"

TTakeFeed::TTakeFeed(TMidiOut& output) : FOutput(output), FRecorder(StepLengthAt(120)) {}

void TTakeFeed::StepPlayed(int step, TMidiTime due) {
  if (!FOpen.load()) return;
  FRecorder.StepHeard(step, due + FOutput.Latency());
  const std::lock_guard<std::mutex> lock(FClickLock);
  if (!FClicks) return;
  const std::optional<TMetronomeClick> click = MetronomeClickAt(step, FBeats);
  if (!click) return;
  // The previous click ends at this one's due time, so at most one click note sounds.
  ReleaseClick(due, false);
  // Open clears the flag, so the program change goes out once per take, with its first click.
  if (!FProgramSent) {
    FOutput.ChangeProgramNum(kMetronomeChannel, kMetronomeProgram, due);
    FProgramSent = true;
  }
  FOutput.NoteOn(kMetronomeChannel, click->Note, click->Velocity, due);
  FClickNote = click->Note;
}

void TTakeFeed::Struck(int note, int velocity, TMidiTime struck) {
  if (FOpen.load()) FRecorder.Hit(note, velocity, struck);
}

void TTakeFeed::Open(TMidiClock::duration stepLength, int beats, bool clicks) {
  FRecorder.SetStepLength(stepLength);
  FRecorder.Begin();
  {
    const std::lock_guard<std::mutex> lock(FClickLock);
    FClicks = clicks;
    FBeats = beats;
    FProgramSent = false;
  }
  // Set last, so the worker only sees a take open once its settings are in place.
  FOpen.store(true);
}

void TTakeFeed::Close() {
  FOpen.store(false);
  const std::lock_guard<std::mutex> lock(FClickLock);
  ReleaseClick({}, true);
  FClicks = false;
}

void TTakeFeed::SetClicks(bool clicks) {
  const std::lock_guard<std::mutex> lock(FClickLock);
  if (!clicks) ReleaseClick({}, true);
  // Clicks stay off while no take is open.
  FClicks = clicks && FOpen.load();
}

void TTakeFeed::SetBeats(int beats) {
  const std::lock_guard<std::mutex> lock(FClickLock);
  FBeats = beats;
}

void TTakeFeed::ReleaseClick(TMidiTime due, bool dueNow) {
  if (FClickNote < 0) return;
  FOutput.NoteOff(kMetronomeChannel, FClickNote, dueNow ? kDueNow : TMidiDue(due));
  FClickNote = -1;
}
