#pragma once
// The time the messages a thread sends are due at. A sender that runs on a
// schedule (the engine's tick) stamps its messages with the time it was due
// at rather than the moment it got the CPU; everything else is due now.

#include <optional>

#include "midi/MidiDevice.h"

// The innermost scope's time on this thread, else now.
MidiTime MessageDueTime();

// While it lives, messages sent from this thread are due at `due`.
class TMessageTimeScope {
 public:
  explicit TMessageTimeScope(MidiTime due);
  ~TMessageTimeScope();
  TMessageTimeScope(const TMessageTimeScope&) = delete;
  TMessageTimeScope& operator=(const TMessageTimeScope&) = delete;

 private:
  std::optional<MidiTime> outer_;
};
