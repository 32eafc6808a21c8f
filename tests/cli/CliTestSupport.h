#pragma once
// The real velmora-styles in a fresh temporary folder: bank files made by
// the core, the program run with its output, errors and exit status caught.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "styles/DrumStyleFile.h"
#include "styles/RecordFile.h"
#include "styles/StyleBank.h"

namespace cli_test {

struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

inline std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string Quote(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class CliFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Folder = pattern;
  }
  void TearDown() override {
    if (std::getenv("VELMORA_KEEP_TEST_FILES")) return;
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }

  std::string PathOf(const std::string& name) const { return (Folder / name).string(); }

  // Runs velmora-styles with args (each quoted for the shell).
  TRun Run(const std::vector<std::string>& args) const {
    std::string command = VELMORA_STYLES;
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // "literal" + std::string.
    for (const std::string& arg : args) command.append(" ").append(Quote(arg));
    const std::string out = PathOf(".stdout"), err = PathOf(".stderr");
    command.append(" >").append(Quote(out)).append(" 2>").append(Quote(err));
    const int raw = std::system(command.c_str());
    TRun run;
    run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.Out = ReadText(out);
    run.Err = ReadText(err);
    return run;
  }

  template <typename T>
  void WriteRecord(const std::string& name, const T& record) const {
    ASSERT_EQ(WriteWholeFile(PathOf(name), &record, sizeof record), "");
  }

  std::filesystem::path Folder;
};

// The presets' library and the drum style bank the editor starts with.
inline std::unique_ptr<TAccompStyleFileType> PresetLibrary() {
  TPresetBankType presets;
  FillPresetBank(presets);
  auto library = std::make_unique<TAccompStyleFileType>();
  BuildStyleLibrary(presets, *library, {});
  return library;
}

inline std::unique_ptr<TDrumStyleBankType> PresetDrumBank() {
  auto bank = std::make_unique<TDrumStyleBankType>();
  LoadDrumStyles(*bank, *PresetLibrary(), {});
  return bank;
}

}  // namespace cli_test
