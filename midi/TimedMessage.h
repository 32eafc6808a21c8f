#pragma once
// A short MIDI message with the time it goes out at, for playback that is
// computed rather than clocked (MIDI files, offline rendering).

#include <cstdint>

struct TTimedMessage {
  std::int64_t TimeMs = 0;  // from the start of the playback
  std::uint32_t Word = 0;   // status | data1 << 8 | data2 << 16
};
