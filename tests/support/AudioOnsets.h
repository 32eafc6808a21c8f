#pragma once
// Onsets of percussive sounds in rendered or recorded audio: the first frame
// of each hit whose level reaches a threshold, counted again only once the
// sound has fallen well below it. Hits of one instrument reach the threshold
// the same number of frames into their attack, so the intervals between
// onsets are the intervals between the hits. Which frame of the attack that is
// depends on the sound: a sample may open with some quiet lead-in before
// its hit, so a test calibrates the distance from a note's frame to its onset
// with the same sound rather than assuming one.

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
                                            std::int64_t quietFrames = 240) {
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
      if (quiet >= quietFrames) armed = true;
    }
  }
  return onsets;
}

// The onset of a hit re-measured against a reference hit of the same sound:
// the shift within +-search frames of `onset` at which the next `window`
// frames best match those after `reference`. A threshold crossing moves with
// the level of the attack's first frames, which need not be the same for every
// strike (a fresh synthesizer voice fades its output gains in over its first
// block); the waveform as a whole does not.
inline std::int64_t AlignOnset(const std::vector<float>& signal, std::int64_t reference,
                               std::int64_t onset, int search = 16, int window = 512) {
  std::int64_t best = onset;
  double bestScore = -1e300;
  for (std::int64_t at = onset - search; at <= onset + search; ++at) {
    if (at < 0 || reference < 0) continue;
    const auto n = std::min<std::int64_t>(
        window, std::min<std::int64_t>(static_cast<std::int64_t>(signal.size()) - at,
                                       static_cast<std::int64_t>(signal.size()) - reference));
    double product = 0, energy = 0;
    for (std::int64_t k = 0; k < n; ++k) {
      product += double{signal[reference + k]} * signal[at + k];
      energy += double{signal[at + k]} * signal[at + k];
    }
    const double score = energy > 0 ? product / std::sqrt(energy) : -1e300;
    if (score > bestScore) bestScore = score, best = at;
  }
  return best;
}
