#pragma once
// A track's volume (0…9) from the velocity its drum was struck with: what an
// imported MIDI file and a recorded take give a track, so that both sound
// alike when played back.

#include <algorithm>
#include <cstdint>

// Mean velocity 0…127 of count strokes onto the volume field's 0…9, to the
// nearest (127 → 9). Count must be positive.
constexpr std::int8_t VolumeOfVelocity(std::int64_t velocitySum, std::int64_t count = 1) {
  constexpr std::int64_t kMaxVelocity = 127;
  constexpr std::int64_t kMaxVolume = 9;
  const std::int64_t volume =
      (2 * kMaxVolume * velocitySum + kMaxVelocity * count) / (2 * kMaxVelocity * count);
  return static_cast<std::int8_t>(std::clamp<std::int64_t>(volume, 0, kMaxVolume));
}
