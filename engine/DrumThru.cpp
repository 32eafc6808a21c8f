#include "engine/DrumThru.h"

#include <algorithm>

#include "engine/AutoAccomp.h"
#include "midi/MidiOut.h"

TDrumThru::TDrumThru(TMidiOut& output, std::chrono::milliseconds hold)
    : FOutput(output), FHold(hold), FReleaser([this] { Release(); }) {}

TDrumThru::~TDrumThru() {
  {
    std::lock_guard lock(FMutex);
    FStopping = true;
  }
  FWake.notify_all();
  FReleaser.join();
}

void TDrumThru::Strike(int note, int velocity, TMidiTime struck) {
  if (note < 0 || note > 127 || velocity < 1 || velocity > 127) return;
  {
    // Under the lock, so the releaser cannot end this strike with the
    // note-off of the one before.
    std::lock_guard lock(FMutex);
    const TMidiTime now = TMidiClock::now();
    const TMidiTime due = std::min(struck, now);
    // A drum struck again while it sounds ends first: one voice per drum,
    // and one entry per drum in the output's table of sounding notes.
    if (FReleaseAt[note] != TMidiClock::time_point{}) FOutput.NoteOff(PercussChannel, note, due);
    FOutput.NoteOn(PercussChannel, note, velocity, due);
    FReleaseAt[note] = now + FHold;
  }
  FWake.notify_one();
}

void TDrumThru::Release() {
  std::unique_lock lock(FMutex);
  for (;;) {
    const TMidiClock::time_point now = TMidiClock::now();
    TMidiClock::time_point next = TMidiClock::time_point::max();
    for (int note = 0; note < static_cast<int>(FReleaseAt.size()); ++note) {
      TMidiClock::time_point& at = FReleaseAt[note];
      if (at == TMidiClock::time_point{}) continue;
      if (at <= now || FStopping) {
        FOutput.NoteOff(PercussChannel, note);
        at = {};
      } else {
        next = std::min(next, at);
      }
    }
    if (FStopping) return;
    if (next == TMidiClock::time_point::max())
      FWake.wait(lock);
    else
      FWake.wait_until(lock, next);
  }
}
