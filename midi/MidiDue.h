#pragma once
// When a message sent through TMidiOut is due. A sender that runs on a
// schedule (the engine's tick, the offline playback) gives the time it was
// scheduled for; anything else is due the moment it reaches the device.

#include <optional>

#include "midi/MidiDevice.h"

using TMidiDue = std::optional<TMidiTime>;  // none: when it reaches the device
inline constexpr TMidiDue kDueNow = std::nullopt;
