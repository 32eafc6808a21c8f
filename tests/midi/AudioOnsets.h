#pragma once
// Onsets of percussive sounds in rendered or recorded audio: the first frame
// of each hit whose level reaches a threshold, counted again only once the
// sound has fallen well below it. Hits of one instrument reach the threshold
// the same number of frames into their attack, so the intervals between
// onsets are the intervals between the hits.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Interleaved stereo frames → the louder channel's magnitude per frame.
inline std::vector<float> StereoToLevel(const std::vector<float>& interleaved) {
  std::vector<float> level(interleaved.size() / 2);
  for (std::size_t i = 0; i < level.size(); ++i)
    level[i] = std::max(std::fabs(interleaved[2 * i]), std::fabs(interleaved[2 * i + 1]));
  return level;
}

// quiet_frames: how long the level must stay under half the threshold
// before the next onset may count.
inline std::vector<std::int64_t> FindOnsets(const std::vector<float>& level, float threshold,
                                            std::int64_t quiet_frames = 240) {
  std::vector<std::int64_t> onsets;
  bool armed = true;
  std::int64_t quiet = 0;
  for (std::size_t i = 0; i < level.size(); ++i) {
    const float v = level[i];
    if (armed && v >= threshold) {
      onsets.push_back(static_cast<std::int64_t>(i));
      armed = false;
      quiet = 0;
    } else if (!armed) {
      quiet = v < threshold / 2 ? quiet + 1 : 0;
      if (quiet >= quiet_frames) armed = true;
    }
  }
  return onsets;
}
