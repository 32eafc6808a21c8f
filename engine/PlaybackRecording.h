#pragma once
// The messages of the editor's test playback of one drum style, with the
// times they go out at: the real engine plays the test style into a message
// recorder, stepped by hand, step i due at the start + i × the engine's step
// interval, and the recorder keeps the due time of every message. No timer
// runs, so a playback of any length takes as long as its steps take to
// compute.

#include <cstdint>
#include <memory>
#include <vector>

#include "midi/MessageRecorder.h"
#include "midi/TimedMessage.h"
#include "styles/StyleTypes.h"

class TAutoAccomp;
class TMidiOut;

class TPlaybackRecorder {
 public:
  TPlaybackRecorder();
  ~TPlaybackRecorder();
  TPlaybackRecorder(const TPlaybackRecorder&) = delete;
  TPlaybackRecorder& operator=(const TPlaybackRecorder&) = delete;

  // Plays drumStyle as the editor's test button does (DrumStyleAsEdited in
  // MakeTestStyle) for `repeats` passes at tempo, then stops: the load's
  // program changes at time 0, each step's notes at its step time, the
  // stop's note-offs at EndTime.
  TTimedPlaybackType Play(const TDrumStyleType& drumStyle, double tempo, int repeats);

 private:
  TMessageRecorder FRecorder;
  std::unique_ptr<TMidiOut> FMidi;
  std::unique_ptr<TAutoAccomp> FEngine;
};
