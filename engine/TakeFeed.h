#pragma once
// The threaded side of recording a take: the engine's worker reports each
// step it plays, the MIDI input's thread each drum struck, and while a take
// is open both go to its recorder, with the step's heard time (its due time
// plus the output's latency, as the playhead takes it). The worker also
// sends the metronome's click of each beat to the output alone, due with the
// step, so it is heard in time with the pattern and never becomes part of it.
//
// Open, Close and the settings run on the window's thread, which also
// applies the recorder's updates.

#include <atomic>
#include <mutex>

#include "engine/TakeRecorder.h"
#include "midi/MidiDevice.h"

class TMidiOut;

class TTakeFeed {
 public:
  explicit TTakeFeed(TMidiOut& output);
  TTakeFeed(const TTakeFeed&) = delete;
  TTakeFeed& operator=(const TTakeFeed&) = delete;

  // The engine's worker: step Step is due at Due.
  void StepPlayed(int step, TMidiTime due);
  // The input's thread: a drum struck; dropped while no take is open.
  void Struck(int note, int velocity, TMidiTime struck);

  // The window's thread from here on.

  // A take begins at the step length of the tempo playing, in a pattern of
  // Beats beats to the bar; Clicks: the metronome sounds meanwhile.
  void Open(TMidiClock::duration stepLength, int beats, bool clicks);
  // No hit or step is taken any more, and the last click is let go.
  void Close();
  bool IsOpen() const { return FOpen.load(); }
  // The metronome switched during a take: the program change comes with the
  // first click of the take.
  void SetClicks(bool clicks);
  void SetBeats(int beats);
  TTakeRecorder& Recorder() { return FRecorder; }

 private:
  // With FClickLock held.
  void ReleaseClick(TMidiTime due, bool dueNow);

  TMidiOut& FOutput;
  TTakeRecorder FRecorder;
  std::atomic<bool> FOpen{false};

  // The metronome: whether it sounds, the bar it counts and the click
  // sounding, shared by the worker and the window's thread.
  std::mutex FClickLock;
  bool FClicks = false;
  bool FProgramSent = false;
  int FBeats = 0;
  int FClickNote = -1;
};
