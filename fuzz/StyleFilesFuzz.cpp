// Feeds arbitrary bytes through both data file readers as AccompStyles.cfg
// and DrumStyles.cfg, then walks every pattern of the loaded library and
// bank as far as its claimed length lets a player go.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "styles/DrumStyleFile.h"
#include "styles/StyleBank.h"

namespace {

// One scratch folder per run, removed at exit.
struct TScratchFolder {
  // mkdtemp replaces the trailing XXXXXX of the pattern in place and creates the folder, so the
  // string must be writable; a failure aborts instead of fuzzing without files.
  TScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    Path = pattern;
  }
  ~TScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::filesystem::path Path;
};

// The function-local static makes the folder on the first input and removes it once, at program
// exit, so every input reuses the same folder.
const std::filesystem::path& FuzzFolder() {
  static const TScratchFolder folder;
  return folder.Path;
}

void WriteFile(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) std::abort();
  // An empty half still yields an empty file; fwrite is skipped then, so data is not read.
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

// Volatile stores keep the sums, and with them the reads of every walked step, from being
// optimised away.
volatile int gSink;

void Walk(const TDrumStyleType& d) {
  int n = PatternStepCount(d);
  // The claimed length is checked against the arrays before any step is read, so the loops below
  // stay inside Play and Stop.
  if (n < 0 || n > kMaxPatternSteps) std::abort();
  int sum = static_cast<int>(d.Name.Utf8().size());
  for (const TPercussTrackType& track : d.Tracks) {
    for (int s = 0; s < n; ++s) sum += track.Play[s] + track.Stop[s];
  }
  gSink = sum;
}

void Walk(const TAccompStyleType& style, const TAccompSectionType& section) {
  Walk(section.Percuss);
  int sum = SectionStepCount(style, section);
  for (int s = 0; s < PatternStepCount(section.Chord); ++s) sum += section.Chord.Steps[s];
  for (int s = 0; s < PatternStepCount(section.Arpeggio); ++s) {
    sum += section.Arpeggio.Steps[0][s] + section.Arpeggio.Steps[1][s];
  }
  for (int s = 0; s < PatternStepCount(section.Bass); ++s) sum += section.Bass.Steps[s];
  gSink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& folder = FuzzFolder();
  // The first byte splits the input between the two files.
  const std::size_t split = size == 0 ? 0 : (size - 1) * data[0] / 255;
  const std::uint8_t* rest = size == 0 ? data : data + 1;
  const std::size_t restSize = size == 0 ? 0 : size - 1;
  // With 11 bytes and a first byte of 128 the split is 10 * 128 / 255 = 5, so five bytes go to the
  // accompaniment file and five to the drum file; a first byte of 255 gives all ten to the
  // accompaniment file.
  WriteFile(folder / kAccompStylesFileName, rest, split);
  WriteFile(folder / kDrumStylesFileName, rest + split, restSize - split);

  // The preset bank is filled once and shared by all inputs; only the library and the bank are
  // rebuilt for each input.
  static TPresetBankType presets = [] {
    TPresetBankType p;
    FillPresetBank(p);
    return p;
  }();
  auto library = std::make_unique<TAccompStyleFileType>();
  BuildStyleLibrary(presets, *library, folder);
  auto bank = std::make_unique<TDrumStyleBankType>();
  // Drum styles are loaded after the library and are given it.
  LoadDrumStyles(*bank, *library, folder);

  for (const auto& group : library->Groups) {
    for (const TAccompStyleType& style : group.Styles) {
      gSink = static_cast<int>(style.Name.Utf8().size());
      Walk(style, style.Main);
      Walk(style, style.FillIn1);
      Walk(style, style.FillIn2);
    }
  }
  for (const TDrumStyleType& d : bank->DrumStyles) Walk(d);
  gSink = static_cast<int>(bank->FileHeader.Utf8().size());
  return 0;
}
