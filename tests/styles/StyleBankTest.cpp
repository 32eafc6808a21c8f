/*
 * Checks how the style library is assembled. Without a file it holds the presets followed by blank
 * styles, with zeroed headers. A file in the program folder overwrites the library byte for byte
 * from its start, however short it is, and the preset content beyond it stays. Unreadable files
 * and FIFOs with no writer leave the preset library unchanged, and ReadStyleFile alone touches
 * only the bytes it reads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "StyleTestSupport.h"
#include "styles/Presets.h"
#include "styles/StyleBank.h"

namespace {

class StyleBank : public TempProgramFolder {
 protected:
  void SetUp() override {
    TempProgramFolder::SetUp();
    FillPresetBank(PresetBank);
    Library = std::make_unique<TAccompStyleFileType>();
  }

  // The library as it is without a file: presets, blank styles, zero headers.
  std::vector<unsigned char> PresetLibraryBytes() const {
    auto library = std::make_unique<TAccompStyleFileType>();
    for (int k = 0; k < kLibraryStyleCount; ++k) {
      // Style k goes to group k / 12 at position k % 12.
      library->Groups[k / 12].Styles[k % 12] = PresetBank[k];
    }
    return BytesOf(*library);
  }

  TPresetBankType PresetBank;
  std::unique_ptr<TAccompStyleFileType> Library;
};

TEST_F(StyleBank, WithoutAFileTheLibraryHoldsPresetsAndBlankStyles) {
  BuildStyleLibrary(PresetBank, *Library, Folder);
  for (int g = 0; g < kStyleGroupCount; ++g) {
    for (int s = 0; s < kStylesPerGroup; ++s) {
      const int k = 12 * g + s;
      const TAccompStyleType& style = Library->Groups[g].Styles[s];
      if (k < kPresetStyleCount) {
        EXPECT_EQ(std::memcmp(&style, &PresetStyles()[k], sizeof style), 0) << k;
      } else {
        EXPECT_EQ(style.Name.Str(), "None") << k;
      }
    }
  }
  for (unsigned char b : Library->Header) EXPECT_EQ(b, 0);
  for (const auto& group : Library->Groups) {
    for (unsigned char b : group.GroupHeader) EXPECT_EQ(b, 0);
  }
}

// Files of several lengths: the file's bytes replace the start of the library
// and the rest keeps the preset content.
class StyleBankFileSize : public StyleBank, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(StyleBankFileSize, FileBytesReplaceOnlyTheStartOfTheLibrary) {
  const std::size_t size = GetParam();
  const std::vector<unsigned char> file = NoiseBytes(size, static_cast<std::uint32_t>(size));
  WriteBytes(kAccompStylesFileName, file);

  BuildStyleLibrary(PresetBank, *Library, Folder);

  const std::vector<unsigned char> expectedRest = PresetLibraryBytes();
  const std::vector<unsigned char> got = BytesOf(*Library);
  // Bytes past the library's size are ignored, so at most sizeof bytes come from the file.
  const std::size_t taken = std::min(size, sizeof(TAccompStyleFileType));
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + taken, file.begin()));
  EXPECT_TRUE(std::equal(got.begin() + taken, got.end(), expectedRest.begin() + taken));
}

// 129 + 65 + 2368 is the file header, group 0's header and exactly one style, as the next test
// lays out.
INSTANTIATE_TEST_SUITE_P(Sizes, StyleBankFileSize,
                         ::testing::Values(0, 1, 129 + 65 + 2368, 171014, 171015, 171015 + 4096));

TEST_F(StyleBank, OneStyleFileSplitsGroupZeroBetweenFileAndPresets) {
  std::vector<unsigned char> file(129 + 65 + 2368, 0);
  file[0] = 0xAB;    // header
  file[129] = 0xCD;  // group 0 header
  const std::size_t style0 = 129 + 65;
  file[style0] = 4;
  std::memcpy(&file[style0 + 1], "Mine", 4);
  // A style's name is a length byte followed by its characters, and BeatsPerBar sits 129 bytes
  // into the style.
  file[style0 + 129] = 3;  // BeatsPerBar
  WriteBytes(kAccompStylesFileName, file);

  BuildStyleLibrary(PresetBank, *Library, Folder);

  EXPECT_EQ(Library->Header[0], 0xAB);
  EXPECT_EQ(Library->Groups[0].GroupHeader[0], 0xCD);
  EXPECT_EQ(Library->Groups[0].Styles[0].Name.Str(), "Mine");
  EXPECT_EQ(Library->Groups[0].Styles[0].BeatsPerBar, 3);
  // Styles 1 onward lie past the file's end, so they keep what the presets put there.
  for (int s = 1; s < kStylesPerGroup; ++s) {
    EXPECT_EQ(
        std::memcmp(&Library->Groups[0].Styles[s], &PresetStyles()[s], sizeof(TAccompStyleType)), 0)
        << s;
  }
  // Group 1's header also lies past the file and keeps its zero.
  EXPECT_EQ(Library->Groups[1].GroupHeader[0], 0);
}

TEST_F(StyleBank, AFullFileReplacesHeadersAndEveryStyle) {
  const std::vector<unsigned char> file = NoiseBytes(sizeof(TAccompStyleFileType), 7);
  WriteBytes(kAccompStylesFileName, file);
  BuildStyleLibrary(PresetBank, *Library, Folder);
  EXPECT_EQ(BytesOf(*Library), file);
}

TEST_F(StyleBank, AFileThatCannotBeReadChangesNothing) {
  // A folder under the file's name exists and opens, but every read fails.
  std::filesystem::create_directory(PathOf(kAccompStylesFileName));
  BuildStyleLibrary(PresetBank, *Library, Folder);
  EXPECT_EQ(BytesOf(*Library), PresetLibraryBytes());
}

TEST_F(StyleBank, AFifoWithoutAWriterDoesNotHangTheReader) {
  // With no writer, a blocking open of the FIFO would wait forever; the build must return and
  // leave the presets untouched.
  ASSERT_EQ(::mkfifo(PathOf(kAccompStylesFileName).c_str(), 0600), 0);
  BuildStyleLibrary(PresetBank, *Library, Folder);
  EXPECT_EQ(BytesOf(*Library), PresetLibraryBytes());
}

TEST_F(StyleBank, ReadStyleFileLeavesTheHeadersItDoesNotReach) {
  // Filling every byte with 0x11 makes any byte the read leaves alone visible.
  std::memset(Library.get(), 0x11, sizeof(TAccompStyleFileType));
  WriteBytes(kAccompStylesFileName, {1, 2, 3});
  // The result is the number of bytes read, and only those three overwrite the start of Header.
  EXPECT_EQ(ReadStyleFile(*Library, Folder), 3u);
  EXPECT_EQ(Library->Header[2], 3);
  EXPECT_EQ(Library->Header[3], 0x11);
}

}  // namespace
