// Times the two slow commands of velmora-styles on their own code: the
// offline render (as a multiple of real time) and the MIDI export of a whole
// bank of 72 drum styles.
//
//   styles_cli_timing [--seconds S]   (the length of audio rendered, default 60)

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/DrumStyleMidiFile.h"
#include "engine/PlaybackRecording.h"
#include "styles/DrumStyleFile.h"
#include "styles/Presets.h"
#include "styles/StyleBank.h"
#include "synth/SynthContext.h"
#include "synth/SynthRender.h"

namespace {

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);

  TPresetBankType presets;
  FillPresetBank(presets);
  static TAccompStyleFileType library;
  BuildStyleLibrary(presets, library, {});
  static TDrumStyleBankType bank;
  LoadDrumStyles(bank, library, {});
  // Every slot plays: the 18 presets over and over.
  for (int k = kPresetStyleCount; k < kDrumStyleCount; ++k)
    bank.DrumStyles[k] = bank.DrumStyles[k % kPresetStyleCount];

  TPlaybackRecorder player;

  // Render: drum style 1 (one bar of 4/4, 2 s at 120 BPM) repeated.
  const int repeats = std::max(1, static_cast<int>(seconds / 2));
  auto start = TClock::now();
  const TTimedPlaybackType playback = player.Play(bank.DrumStyles[0], 120, repeats);
  const double playSeconds = SecondsSince(start);
  TSynthContext synth;
  TSynthRender render(synth);
  if (!render.Error().empty()) {
    std::printf("render: %s\n", render.Error().c_str());
  } else {
    std::vector<std::int16_t> frames;
    start = TClock::now();
    render.Render(playback.Messages, playback.EndTime, 0, frames);
    const double renderSeconds = SecondsSince(start);
    const double audio = static_cast<double>(frames.size() / 2) / render.SampleRate();
    std::printf(
        "render: %.1f s of audio (%zu messages) at %d Hz in %.3f s: %.1f x real time "
        "(engine steps %.3f s)\n",
        audio, playback.Messages.size(), render.SampleRate(), renderSeconds, audio / renderSeconds,
        playSeconds);
  }

  // Export: every slot of the bank, one pass each, at 120 BPM, each through
  // the call export-midi and the editor make: a player of its own (whose
  // output's General MIDI reset pauses 50 ms) and a file flushed to disk.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("velmora-export-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  start = TClock::now();
  int written = 0;
  for (int k = 0; k < kDrumStyleCount; ++k) {
    const std::string reason = WriteDrumStyleMidiFile(bank.DrumStyles[k], 120, 1,
                                                      folder / (std::to_string(k + 1) + ".mid"));
    if (reason.empty()) ++written;
  }
  const double exportSeconds = SecondsSince(start);
  std::printf(
      "export-midi: %d of %d drum styles in %.1f ms (%.2f ms each, a player each, files flushed to "
      "disk)\n",
      written, kDrumStyleCount, exportSeconds * 1000, exportSeconds * 1000 / kDrumStyleCount);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
