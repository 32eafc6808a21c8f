#pragma once
// A take: drum hits played while a test loops, written into the steps the
// player heard when striking them.
//
// Each hit goes to the step nearest to it on the heard grid: the time a step
// is heard is the time the engine played it plus the output's latency, as the
// playhead shows it. Between two steps heard the nearer one takes it; before
// the first step heard, or after the last once the take ends, the grid is
// carried on at the step length. A hit goes to the row whose drum it struck;
// else a row that is off takes that drum (the first with it, else the first)
// and is switched on with the hit's velocity as its volume, its old steps
// cleared, for they were another drum's; else it is not written, and the
// take says so once. A step already on stays on.
//
// Threads: StepHeard on the engine's worker, Hit on the MIDI input's thread
// (one thread each); neither locks nor allocates. Everything else on the
// window's thread, which takes what they queued at each Apply.

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "engine/SpscRing.h"
#include "midi/MidiDevice.h"
#include "styles/StyleTypes.h"

struct TTakeHit {
  int Note = 0;
  int Velocity = 0;
  TMidiTime Struck{};
};

// Where a hit went; Row and Step are -1 when it was not written.
struct TPlacedHit {
  TTakeHit Hit;
  int Row = -1;
  int Step = -1;
};

// A step switched on, or off in a row a take has just taken.
struct TTakeCell {
  int Row = 0;
  int Step = 0;
  bool On = true;

  bool operator==(const TTakeCell&) const = default;
};

struct TTakeUpdate {
  // The drum style given to Apply or End with the hits written into it.
  TDrumStyleType DrumStyle{};
  // Cells whose step changed, in the order written.
  std::vector<TTakeCell> Cells;
  // Rows that took a drum: switched on, their drum and volume set.
  std::vector<int> RowsTaken;
  // Every hit placed in this update, written or not, in the order they came.
  std::vector<TPlacedHit> Hits;
  // True in the first update of a take with a hit no row could take.
  bool NoFreeRow = false;

  bool Changed() const { return !Cells.empty() || !RowsTaken.empty(); }
};

class TTakeRecorder {
 public:
  // Queued steps and hits it keeps while the window's thread is busy: more
  // than a quarter of an hour of sixteenths at 240 BPM.
  static constexpr std::size_t kQueued = 16384;

  // StepLength: the engine's step at the tempo playing (StepLengthAt).
  explicit TTakeRecorder(TMidiClock::duration stepLength);

  // The engine's worker: step Step of the pattern is heard at Heard.
  void StepHeard(int step, TMidiTime heard);
  // The input's thread: a drum struck. Velocity 0 (a note-off) is no hit.
  // False when the queue is full and the hit is lost.
  bool Hit(int note, int velocity, TMidiTime struck);

  // The window's thread, from here on.

  // A take begins: what was queued before it, and what the last take knew,
  // is forgotten.
  void Begin();
  // The tempo changed.
  void SetStepLength(TMidiClock::duration stepLength) { FStepLength = stepLength; }
  // Writes into current the hits whose step is known: those up to half a
  // step after the last step heard; the later ones wait for the next step.
  TTakeUpdate Apply(const TDrumStyleType& current);
  // The take ends: writes every hit still queued, after the last step heard
  // on the grid carried on.
  TTakeUpdate End(const TDrumStyleType& current);

  // Hits lost to a full queue since construction (any thread).
  std::uint64_t HitsLost() const { return FHitsLost.load(std::memory_order_relaxed); }

 private:
  struct THeardStep {
    int Step = 0;
    TMidiTime Heard{};
  };
  // Steps heard that are kept for hits that come late.
  static constexpr std::size_t kKeptSteps = 64;

  TTakeUpdate Write(const TDrumStyleType& current, bool ending);
  void TakeQueued();
  // The step nearest to Struck, counted on from a step heard (not yet
  // wrapped at the pattern's length); none while it is not yet known.
  std::optional<int> NearestStep(TMidiTime struck, bool ending) const;
  // The row a hit of note goes to in style, taking one when needed; -1: none.
  int RowFor(TTakeUpdate& update, int note, int velocity) const;

  TSpscRing<THeardStep> FStepQueue{kQueued};
  TSpscRing<TTakeHit> FHitQueue{kQueued};
  std::atomic<std::uint64_t> FHitsLost{0};

  TMidiClock::duration FStepLength;
  std::deque<THeardStep> FKnown;  // in the order heard
  std::deque<TTakeHit> FPending;  // not yet placed
  bool FNoFreeRowSaid = false;
};

// The engine's step at tempo (BPM): a sixteenth note.
TMidiClock::duration StepLengthAt(double tempo);
