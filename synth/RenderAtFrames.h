#pragma once
// Audio with each message applied at its own frame: rendered up to the next
// message's frame, the message applied there, and on. The live synthesizer
// does this per audio block, the offline render over a whole piece.

#include <algorithm>
#include <cstdint>
#include <optional>

// Renders frames first .. first + frames - 1 of a stream.
//   next():            the frame of the next message, nullopt when none waits;
//   apply(at, here):   takes that message (due at frame `at`) and plays it,
//                      `here` being the frame about to be rendered;
//   write(offset, n):  renders n frames at `offset` from `first`.
template <class Next, class Apply, class Write>
void RenderAtFrames(std::int64_t first, std::int64_t frames, Next&& next, Apply&& apply,
                    Write&& write) {
  std::int64_t done = 0;
  while (done < frames) {
    const std::int64_t here = first + done;
    std::int64_t chunk = frames - done;
    if (const std::optional<std::int64_t> at = next()) {
      if (*at <= here) {
        apply(*at, here);
        continue;
      }
      chunk = std::min(chunk, *at - here);
    }
    write(done, chunk);
    done += chunk;
  }
}
