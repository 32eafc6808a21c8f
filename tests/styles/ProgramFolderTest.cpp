/*
 * Checks that data files are found beside the running executable and never in the current
 * directory. The second test fills a scratch working directory with noise files under the data
 * files' names. It then runs the load and save calls both with the program folder and with an
 * empty path, and expects preset content, a fresh drum bank and a failed save.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "StyleTestSupport.h"
#include "styles/DrumStyleFile.h"
#include "styles/ProgramFolder.h"
#include "styles/StyleBank.h"

namespace {

TEST(ProgramFolder, IsTheFolderOfTheRunningExecutable) {
  // Linux resolves /proc/self/exe to the executable's real path, so its parent is the expected
  // folder.
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(ProgramFolder(), exe.parent_path());
  EXPECT_TRUE(std::filesystem::exists(ProgramFolder() / exe.filename()));
}

// The data files live beside the program whatever the current directory is:
// files in the current directory are never read or written.
using DataFilesFolder = TempProgramFolder;

TEST_F(DataFilesFolder, FilesInTheCurrentDirectoryAreNotUsed) {
  std::filesystem::path cwd = Folder / "cwd";
  std::filesystem::create_directory(cwd);
  const std::vector<unsigned char> noise = NoiseBytes(200000, 5);
  {
    std::ofstream(cwd / kAccompStylesFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(noise.data()),
               static_cast<std::streamsize>(noise.size()));
    std::ofstream(cwd / kDrumStylesFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(noise.data()),
               static_cast<std::streamsize>(noise.size()));
  }
  const std::filesystem::path previous = std::filesystem::current_path();
  // The directory is switched only after the noise is written, so any call below that resolved a
  // bare file name would find those files.
  std::filesystem::current_path(cwd);

  TPresetBankType presets;
  FillPresetBank(presets);
  auto library = std::make_unique<TAccompStyleFileType>();
  BuildStyleLibrary(presets, *library, Folder);  // the program folder: no file
  auto unknown = std::make_unique<TAccompStyleFileType>();
  BuildStyleLibrary(presets, *unknown, std::filesystem::path());  // no folder known
  auto bank = std::make_unique<TDrumStyleBankType>();
  LoadDrumStyles(*bank, *library, std::filesystem::path());
  const TSaveResult save = SaveAllDrumStyles(*bank, std::filesystem::path());

  // The working directory is restored before any check, so the rest of the test run keeps its
  // original working directory.
  std::filesystem::current_path(previous);
  EXPECT_EQ(library->Groups[0].Styles[0].Name.Str(), presets[0].Name.Str());
  EXPECT_EQ(BytesOf(*unknown), BytesOf(*library));
  EXPECT_EQ(bank->FileHeader.Str(), kDrumStyleFileSignature);
  EXPECT_FALSE(save);
  EXPECT_EQ(std::filesystem::file_size(cwd / kDrumStylesFileName), noise.size());
}

}  // namespace
