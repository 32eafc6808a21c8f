#include "engine/TakeRecorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "midi/DrumNoteNames.h"
#include "styles/VelocityVolume.h"

namespace {

constexpr int kMaxVelocity = 127;

// Whole steps from a step heard at `from` to the one nearest `to`; a hit
// exactly between two steps goes to the later.
int StepsBetween(TMidiTime from, TMidiTime to, TMidiClock::duration stepLength) {
  const double steps = std::chrono::duration<double>(to - from) /
                       std::chrono::duration<double>(stepLength);
  return static_cast<int>(std::floor(steps + 0.5));
}

}  // namespace

TMidiClock::duration StepLengthAt(double tempo) {
  return std::chrono::duration_cast<TMidiClock::duration>(
      std::chrono::duration<double, std::milli>(15000.0 / tempo));
}

TTakeRecorder::TTakeRecorder(TMidiClock::duration stepLength) : FStepLength(stepLength) {}

void TTakeRecorder::StepHeard(int step, TMidiTime heard) {
  // A full queue means the window's thread has not looked for minutes; the
  // newest steps are what it lacks least, since the grid carries on.
  FStepQueue.Push({step, heard});
}

bool TTakeRecorder::Hit(int note, int velocity, TMidiTime struck) {
  if (velocity <= 0) return true;
  if (FHitQueue.Push({note, std::min(velocity, kMaxVelocity), struck})) return true;
  FHitsLost.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void TTakeRecorder::Begin() {
  while (FStepQueue.Pop()) {
  }
  while (FHitQueue.Pop()) {
  }
  FKnown.clear();
  FPending.clear();
  FNoFreeRowSaid = false;
}

TTakeUpdate TTakeRecorder::Apply(const TDrumStyleType& current) { return Write(current, false); }

TTakeUpdate TTakeRecorder::End(const TDrumStyleType& current) {
  TTakeUpdate update = Write(current, true);
  FKnown.clear();
  return update;
}

void TTakeRecorder::TakeQueued() {
  while (const auto step = FStepQueue.Pop()) {
    // Heard earlier than the last: a new grid (the output's latency fell
    // with a change of device), which the old steps would only distort.
    if (!FKnown.empty() && step->Heard <= FKnown.back().Heard) FKnown.clear();
    FKnown.push_back(*step);
    if (FKnown.size() > kKeptSteps) FKnown.pop_front();
  }
  while (const auto hit = FHitQueue.Pop()) FPending.push_back(*hit);
}

std::optional<int> TTakeRecorder::NearestStep(TMidiTime struck, bool ending) const {
  if (FKnown.empty()) return std::nullopt;
  const THeardStep& last = FKnown.back();
  // Later than half a step after the last step heard: the next step is
  // nearer, and its own time, not the grid's guess, decides where it goes.
  if (!ending && struck - last.Heard > FStepLength / 2) return std::nullopt;
  const auto after = std::lower_bound(
      FKnown.begin(), FKnown.end(), struck,
      [](const THeardStep& step, TMidiTime time) { return step.Heard < time; });
  if (after == FKnown.begin())
    return after->Step + StepsBetween(after->Heard, struck, FStepLength);
  if (after == FKnown.end()) return last.Step + StepsBetween(last.Heard, struck, FStepLength);
  const THeardStep& before = *std::prev(after);
  return struck - before.Heard < after->Heard - struck ? before.Step : after->Step;
}

int TTakeRecorder::RowFor(TTakeUpdate& update, int note, int velocity) const {
  auto& tracks = update.DrumStyle.Tracks;
  auto rowWhere = [&](auto&& wanted) {
    for (int row = 0; row < kDrumTrackCount; ++row)
      if (wanted(tracks[row])) return row;
    return -1;
  };
  const int playing =
      rowWhere([&](const TPercussTrackType& t) { return t.Enabled != 0 && t.Note == note; });
  if (playing >= 0) return playing;
  int row = rowWhere([&](const TPercussTrackType& t) { return t.Enabled == 0 && t.Note == note; });
  if (row < 0) row = rowWhere([](const TPercussTrackType& t) { return t.Enabled == 0; });
  if (row < 0) return -1;

  TPercussTrackType& track = tracks[row];
  for (int step = 0; step < kMaxPatternSteps; ++step) {
    if (track.Play[step] == 0 && track.Stop[step] == 0) continue;
    if (track.Play[step] != 0) update.Cells.push_back({row, step, false});
    track.Play[step] = track.Stop[step] = 0;
  }
  track.Enabled = 1;
  track.Note = static_cast<std::int8_t>(note);
  track.Volume = VolumeOfVelocity(velocity);
  update.RowsTaken.push_back(row);
  return row;
}

TTakeUpdate TTakeRecorder::Write(const TDrumStyleType& current, bool ending) {
  TakeQueued();
  TTakeUpdate update;
  update.DrumStyle = current;
  const int stepCount = PatternStepCount(current);
  bool noFreeRow = false;

  std::deque<TTakeHit> waiting;
  for (const TTakeHit& hit : FPending) {
    const std::optional<int> nearest = NearestStep(hit.Struck, ending);
    if (!nearest && !ending) {
      waiting.push_back(hit);
      continue;
    }
    TPlacedHit& placed = update.Hits.emplace_back(TPlacedHit{hit});
    const bool listed = hit.Note >= kFirstListedDrumNote && hit.Note <= kLastListedDrumNote;
    if (!nearest || stepCount == 0 || !listed) continue;
    const int row = RowFor(update, hit.Note, hit.Velocity);
    if (row < 0) {
      noFreeRow = true;
      continue;
    }
    placed.Row = row;
    placed.Step = (*nearest % stepCount + stepCount) % stepCount;
    TPercussTrackType& track = update.DrumStyle.Tracks[row];
    if (track.Play[placed.Step] != 0) continue;
    track.Play[placed.Step] = track.Stop[placed.Step] = 1;
    update.Cells.push_back({row, placed.Step, true});
  }
  FPending = std::move(waiting);

  if (noFreeRow && !FNoFreeRowSaid) update.NoFreeRow = FNoFreeRowSaid = true;
  return update;
}
