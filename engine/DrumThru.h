#pragma once
// Hits from a MIDI input heard at once as drums: each note-on goes to the
// output on the percussion channel from the thread that reports it, with no
// queue between, due when it was struck: an output that schedules by due
// time sounds it its own latency after the strike, however long the input
// took to report it. Its note-off follows Hold after the strike, sent by a
// thread of the thru's own (strikes and note-offs take one lock, before the
// output's), so no voice is left hanging on an output whose drums sound
// until released; a drum struck again before then is ended just before the
// new strike.

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "midi/MidiDevice.h"

class TMidiOut;

class TDrumThru {
 public:
  static constexpr std::chrono::milliseconds kDefaultHold{300};

  explicit TDrumThru(TMidiOut& output, std::chrono::milliseconds hold = kDefaultHold);
  // Sends the note-offs still owed, now.
  ~TDrumThru();
  TDrumThru(const TDrumThru&) = delete;
  TDrumThru& operator=(const TDrumThru&) = delete;

  // Any thread. Notes outside 0..127 and velocities outside 1..127 are
  // dropped; a strike time still to come counts as now.
  void Strike(int note, int velocity, TMidiTime struck);

 private:
  void Release();

  TMidiOut& FOutput;
  const std::chrono::milliseconds FHold;
  std::mutex FMutex;
  std::condition_variable FWake;
  // When each note's note-off is due; the epoch when none is owed.
  std::array<TMidiClock::time_point, 128> FReleaseAt{};
  bool FStopping = false;
  // Last: it runs on everything above.
  std::thread FReleaser;
};
