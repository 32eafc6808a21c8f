// Writes the seed inputs of the fuzz targets into a folder: the JSON forms of
// the presets' drum style bank and style library, and of a bank whose every
// byte is set (so that the hex fields for bytes no reader uses appear too).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "cli/StyleJson.h"
#include "styles/DrumStyleFile.h"
#include "styles/StyleBank.h"

namespace {

void Write(const std::filesystem::path& file, const TJson& json) {
  std::ofstream(file, std::ios::binary) << json.dump(1) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT-FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);

  TPresetBankType presets;
  FillPresetBank(presets);
  TBankFile library = EmptyBank(TBankKind::AccompStyles);
  BuildStyleLibrary(presets, *library.Accomp, {});
  Write(out / "accomp-presets.json", BankToJson(library));

  TBankFile drums = EmptyBank(TBankKind::DrumStyles);
  LoadDrumStyles(*drums.Drum, *library.Accomp, {});
  Write(out / "drum-presets.json", BankToJson(drums));

  // Random bytes, then fields put back in range where the form checks them,
  // by taking the bank through its JSON with every check the builder makes.
  TBankFile noisy = EmptyBank(TBankKind::DrumStyles);
  std::mt19937 random(1);
  auto* bytes = static_cast<std::uint8_t*>(static_cast<void*>(noisy.Drum.get()));
  for (std::size_t i = 0; i < noisy.Size(); ++i) bytes[i] = static_cast<std::uint8_t>(random());
  for (TDrumStyleType& d : noisy.Drum->DrumStyles) {
    d.Beats = static_cast<std::int8_t>(2 + random() % 3);
    d.TwoBars = static_cast<std::uint8_t>(random() % 2);
    for (TPercussTrackType& t : d.Tracks) {
      t.Enabled = static_cast<std::uint8_t>(random() % 2);
      t.Volume = static_cast<std::int8_t>(random() % 10);
      t.Note = static_cast<std::int8_t>(13 + random() % 72);
    }
  }
  try {
    Write(out / "drum-noisy.json", BankToJson(noisy));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "noisy bank left out: %s\n", e.what());
  }
  return 0;
}
