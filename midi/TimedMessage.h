#pragma once
// A short MIDI message with the time it goes out at, for playback that is
// computed rather than clocked (MIDI files, offline rendering).

#include <cstdint>
#include <vector>

struct TTimedMessage {
  std::int64_t TimeMs = 0;  // from the start of the playback
  std::uint32_t Word = 0;   // status | data1 << 8 | data2 << 16
};

// A computed playback: its messages in the order sent, on a grid of steps.
struct TTimedPlaybackType {
  int StepInterval = 0;      // milliseconds per step
  int StepCount = 0;         // steps of one pass of the pattern; 0 plays nothing
  std::int64_t EndTime = 0;  // the stop, after the last pass
  std::vector<TTimedMessage> Messages;
};
