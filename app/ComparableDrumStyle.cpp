#include "app/ComparableDrumStyle.h"

#include <cstring>

#include "engine/TestPlayStyle.h"

TDrumStyleType ComparableDrumStyle(const TDrumStyleType& d) {
  TDrumStyleType r = DrumStyleAsEdited(d);
  // A record claiming a time signature the window does not offer keeps its
  // steps in DrumStyleAsEdited (the hidden texts hold them) but loses them
  // once read back from the empty texts: clear them, so both compare alike.
  if (r.Beats == 0) {
    for (TPercussTrackType& track : r.Tracks) {
      std::memset(track.Stop, 0, sizeof track.Stop);
      std::memset(track.Play, 0, sizeof track.Play);
    }
  }
  return r;
}

bool SameBytes(const TDrumStyleType& a, const TDrumStyleType& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}
