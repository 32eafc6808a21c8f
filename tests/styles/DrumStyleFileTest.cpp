/*
 * Checks how the drum style bank moves between memory and its file in a temporary program folder:
 * a 129-byte header holding a length byte and text, followed by fixed 603-byte slots.
 * LoadDrumStyles takes the file as far as it reaches and fills the rest from the percussion parts
 * of a style library that SetUp builds from the presets. SaveDrumStyle writes one slot into an
 * existing file, but writes the whole bank when there is no file, and SaveAllDrumStyles writes the
 * whole bank. Tests compare raw bytes through BytesOf. Each test that expects the file to equal
 * the bank loads first and commits the edit into the bank before saving.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "StyleTestSupport.h"
#include "styles/DrumStyleFile.h"
#include "styles/Presets.h"
#include "styles/StyleBank.h"

namespace {

// Also the full file length, because whole-file saves are compared byte for byte with
// BytesOf(*Bank).
constexpr std::size_t kFileSize = sizeof(TDrumStyleBankType);

class DrumStyleFile : public TempProgramFolder {
 protected:
  // The library must exist before any load, since every slot the file does not cover is copied
  // from it.
  void SetUp() override {
    TempProgramFolder::SetUp();
    TPresetBankType presets;
    FillPresetBank(presets);
    BuildStyleLibrary(presets, *Library, Folder);
  }

  // A drum style unlike any preset.
  static TDrumStyleType Edited(int tag) {
    // Differs from the blank part in name, beats, two-bar flag and track 2, and each tag gives
    // different bytes; tag 1 sets note 41 and tag 5 sets note 45.
    TDrumStyleType d = BlankStyle().Main.Percuss;
    d.Name.AssignUtf8("鼓点" + std::to_string(tag));
    d.Beats = 3;
    d.TwoBars = 1;
    d.Tracks[2].Enabled = 1;
    d.Tracks[2].Note = static_cast<std::int8_t>(40 + tag);
    d.Tracks[2].Play[5] = d.Tracks[2].Stop[5] = 1;
    return d;
  }

  // Bank slot k maps to library group k / 12, style k % 12; slot 17 is group 1, style 5.
  const TDrumStyleType& LibraryPercuss(int k) const {
    return Library->Groups[k / 12].Styles[k % 12].Main.Percuss;
  }

  std::unique_ptr<TAccompStyleFileType> Library = std::make_unique<TAccompStyleFileType>();
  std::unique_ptr<TDrumStyleBankType> Bank = std::make_unique<TDrumStyleBankType>();
};

// The header a fresh bank carries: length byte 11, the 11 signature characters, then zeros up to
// 129 bytes.
std::vector<unsigned char> SignatureHeader() {
  std::vector<unsigned char> header(129, 0);
  header[0] = 11;
  std::memcpy(&header[1], "Velmora 2.0", 11);
  return header;
}

// With no file, the signature header appears in memory already after loading, before any save.
TEST_F(DrumStyleFile, WithoutFilesTheBankHoldsTheLibraryPercussionParts) {
  LoadDrumStyles(*Bank, *Library, Folder);
  const std::vector<unsigned char> bytes = BytesOf(*Bank);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 129), SignatureHeader());
  for (int k = 0; k < kDrumStyleCount; ++k) {
    // Slots past the presets hold the library's "None" parts.
    const std::string_view expected =
        k < kPresetStyleCount ? PresetStyles()[k].Main.Percuss.Name.Str() : "None";
    EXPECT_EQ(Bank->DrumStyles[k].Name.Str(), expected) << k;
  }
  // A slot whose name is stored as UTF-8 must come back unchanged through Utf8().
  EXPECT_EQ(Bank->DrumStyles[17].Name.Utf8(), "3/4 吉他分解和弦");
}

// A file that stops at the header's end still sets the header text, and every slot is compared
// whole against the library.
TEST_F(DrumStyleFile, AHeaderOnlyFileGivesItsHeaderAndLeavesEverySlot) {
  std::vector<unsigned char> file(129, 0);
  file[0] = 5;
  std::memcpy(&file[1], "Other", 5);
  WriteBytes(kDrumStylesFileName, file);
  LoadDrumStyles(*Bank, *Library, Folder);
  EXPECT_EQ(Bank->FileHeader.Str(), "Other");
  for (int k = 0; k < kDrumStyleCount; ++k) {
    EXPECT_EQ(std::memcmp(&Bank->DrumStyles[k], &LibraryPercuss(k), sizeof(TDrumStyleType)), 0)
        << k;
  }
}

// Worked split: 1000 = 129 header + 603 for slot 0 + 268 bytes of slot 1, so the file supplies
// those and the library the rest.
TEST_F(DrumStyleFile, AThousandByteFileSplitsSlotOneBetweenFileAndLibrary) {
  const std::vector<unsigned char> file = NoiseBytes(1000, 3);
  WriteBytes(kDrumStylesFileName, file);
  LoadDrumStyles(*Bank, *Library, Folder);
  const std::vector<unsigned char> got = BytesOf(*Bank);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), got.begin()));  // header, slot 0, 268 of slot 1
  const std::vector<unsigned char> slot1 = BytesOf(LibraryPercuss(1));
  // The 335 bank bytes from 1000 up to 129 + 2·603 = 1335 must equal library slot 1 from its byte
  // 268 onward.
  EXPECT_TRUE(std::equal(got.begin() + 1000, got.begin() + 129 + 2 * 603, slot1.begin() + 268));
  EXPECT_EQ(std::memcmp(&Bank->DrumStyles[2], &LibraryPercuss(2), sizeof(TDrumStyleType)), 0);
}

TEST_F(DrumStyleFile, BytesAfterTheBankAreIgnored) {
  // The file is 500 bytes longer than the bank; loading copies only the first kFileSize bytes.
  std::vector<unsigned char> file = NoiseBytes(kFileSize + 500, 4);
  WriteBytes(kDrumStylesFileName, file);
  LoadDrumStyles(*Bank, *Library, Folder);
  file.resize(kFileSize);
  EXPECT_EQ(BytesOf(*Bank), file);
}

// With no file, a single-slot save still writes the whole bank, so slot 4 lands at 129 + 4·603 =
// 2541 inside a full-size file.
TEST_F(DrumStyleFile, FirstSaveWritesTheWholeBankWithTheSignature) {
  LoadDrumStyles(*Bank, *Library, Folder);
  const TDrumStyleType d = Edited(1);
  Bank->DrumStyles[4] = d;  // the editor commits before it saves
  const TSaveResult result = SaveDrumStyle(*Bank, d, 4, Folder);
  ASSERT_TRUE(result) << result.Reason;
  EXPECT_TRUE(result.Reason.empty());

  const std::vector<unsigned char> file = ReadBytes(kDrumStylesFileName);
  ASSERT_EQ(file.size(), kFileSize);
  EXPECT_EQ(std::vector<unsigned char>(file.begin(), file.begin() + 129), SignatureHeader());
  EXPECT_EQ(file, BytesOf(*Bank));
  EXPECT_EQ(std::memcmp(&file[129 + 4 * 603], &d, sizeof d), 0);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder), {}), 1);
}

// After the first save creates the file, a later single-slot save may rewrite only bytes [2541,
// 3144), the range of slot 4.
TEST_F(DrumStyleFile, ASecondSaveChangesOnlyThatSlot) {
  LoadDrumStyles(*Bank, *Library, Folder);
  Bank->DrumStyles[4] = Edited(1);
  ASSERT_TRUE(SaveDrumStyle(*Bank, Bank->DrumStyles[4], 4, Folder));
  const std::vector<unsigned char> before = ReadBytes(kDrumStylesFileName);

  // Other slots and the header change in memory but are not saved.
  Bank->FileHeader.Assign("changed in memory");
  Bank->DrumStyles[5] = Edited(3);
  Bank->DrumStyles[4] = Edited(2);
  ASSERT_TRUE(SaveDrumStyle(*Bank, Bank->DrumStyles[4], 4, Folder));

  const std::vector<unsigned char> after = ReadBytes(kDrumStylesFileName);
  ASSERT_EQ(after.size(), kFileSize);
  const std::size_t from = 129 + 4 * 603;
  const std::size_t to = 129 + 5 * 603;
  // Every byte outside slot 4 must match the earlier file, which proves the changed header and
  // slot 5 stayed in memory only.
  for (std::size_t i = 0; i < kFileSize; ++i) {
    if (i < from || i >= to) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(std::memcmp(&after[from], &Bank->DrumStyles[4], 603), 0);
  // Guards against a second save that wrote nothing: slot 4 must really differ.
  EXPECT_NE(std::memcmp(&before[from], &after[from], 603), 0);
}

// A header read from the file is kept in memory, so a full rewrite writes "Old" back rather than
// the signature.
TEST_F(DrumStyleFile, AnotherHeaderGoesBackOnlyWithAWholeFileWrite) {
  std::vector<unsigned char> file(kFileSize, 0);
  file[0] = 3;
  std::memcpy(&file[1], "Old", 3);
  WriteBytes(kDrumStylesFileName, file);
  LoadDrumStyles(*Bank, *Library, Folder);
  EXPECT_EQ(Bank->FileHeader.Str(), "Old");

  // A single-slot save leaves the header bytes alone; byte 1 is still the 'O' of "Old".
  ASSERT_TRUE(SaveDrumStyle(*Bank, Edited(1), 0, Folder));
  EXPECT_EQ(ReadBytes(kDrumStylesFileName)[1], 'O');

  ASSERT_TRUE(SaveAllDrumStyles(*Bank, Folder));
  const std::vector<unsigned char> saved = ReadBytes(kDrumStylesFileName);
  EXPECT_EQ(saved, BytesOf(*Bank));
  EXPECT_EQ(std::string(saved.begin() + 1, saved.begin() + 4), "Old");
}

// Worked extension: the bank is never loaded, slot 10 starts at 129 + 10·603 = 6159, so the file
// grows from 200 to 6762 bytes, bytes 200 to 6158 become zero and only the slot is taken from
// memory.
TEST_F(DrumStyleFile, ASlotBeyondAShortFileExtendsItWithZeroBytes) {
  WriteBytes(kDrumStylesFileName, std::vector<unsigned char>(200, 0xEE));
  const TDrumStyleType d = Edited(5);
  ASSERT_TRUE(SaveDrumStyle(*Bank, d, 10, Folder));
  const std::vector<unsigned char> file = ReadBytes(kDrumStylesFileName);
  const std::size_t slot = 129 + 10 * 603;
  ASSERT_EQ(file.size(), slot + 603);
  for (std::size_t i = 0; i < 200; ++i) ASSERT_EQ(file[i], 0xEE) << i;
  for (std::size_t i = 200; i < slot; ++i) ASSERT_EQ(file[i], 0) << i;
  EXPECT_EQ(std::memcmp(&file[slot], &d, sizeof d), 0);
}

TEST_F(DrumStyleFile, ASlotNumberOutOfRangeIsRefused) {
  // Both ends are checked: -1 is below slot 0 and 72 is one past the last slot.
  for (int k : {-1, 72, 1000}) {
    const TSaveResult result = SaveDrumStyle(*Bank, Edited(1), k, Folder);
    EXPECT_FALSE(result) << k;
    EXPECT_FALSE(result.Reason.empty());
  }
  // The refusal happens before the file is opened, as no file is created.
  EXPECT_FALSE(std::filesystem::exists(PathOf(kDrumStylesFileName)));
}

TEST_F(DrumStyleFile, AFileThatCannotBeOpenedForWritingIsReported) {
  // A directory at the file's path cannot be opened for writing; the result must name that path.
  std::filesystem::create_directory(PathOf(kDrumStylesFileName));
  const TSaveResult result = SaveDrumStyle(*Bank, Edited(1), 0, Folder);
  EXPECT_FALSE(result);
  EXPECT_EQ(result.File, PathOf(kDrumStylesFileName));
  EXPECT_FALSE(result.Reason.empty());
}

// Runs a save in a child process that cannot write into root-owned folders
// either (the tests may run as root, who ignores permission bits).
TSaveResult SaveUnprivileged(const std::function<TSaveResult()>& save) {
  // A non-root process is already bound by permission bits, so the save runs in this process.
  if (::geteuid() != 0) return save();
  int fds[2];
  if (::pipe(fds) != 0) return {false, {}, "pipe"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The child sends one byte: 0 when it could not switch to uid and gid 65534, 1 when the save
    // succeeded and 2 when it failed.
    char ok = 0;
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) ok = save() ? 1 : 2;
    // _exit ends the child without running the test framework's exit handlers a second time.
    if (::write(fds[1], &ok, 1) != 1) _exit(1);
    _exit(0);
  }
  ::close(fds[1]);
  char ok = 0;
  const bool got = ::read(fds[0], &ok, 1) == 1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Callers check this exact reason with ASSERT_NE so a failed privilege drop is not taken for the
  // expected failure.
  if (!got || ok == 0) return {false, {}, "could not drop privileges"};
  return {ok == 1, {}, ok == 1 ? "" : "failed in child"};
}

// The folder allows reading and listing but no writing, while the file itself is writable by
// anyone: a whole-file save must still fail and leave the old file and no other entry.
TEST_F(DrumStyleFile, ASaveIntoAFolderThatCannotBeWrittenFailsAndKeepsTheOldFile) {
  const std::vector<unsigned char> old = NoiseBytes(kFileSize, 9);
  WriteBytes(kDrumStylesFileName, old);
  LoadDrumStyles(*Bank, *Library, Folder);
  Bank->DrumStyles[0] = Edited(1);
  using std::filesystem::perms;
  std::filesystem::permissions(
      Folder, perms::owner_read | perms::owner_exec | perms::others_read | perms::others_exec);
  std::filesystem::permissions(PathOf(kDrumStylesFileName), perms::owner_read | perms::owner_write |
                                                                perms::others_read |
                                                                perms::others_write);

  const TSaveResult all = SaveUnprivileged([&] { return SaveAllDrumStyles(*Bank, Folder); });
  ASSERT_NE(all.Reason, "could not drop privileges");
  EXPECT_FALSE(all);
  EXPECT_FALSE(all.Reason.empty());

  std::filesystem::permissions(Folder, perms::owner_all);
  EXPECT_EQ(ReadBytes(kDrumStylesFileName), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder), {}), 1);
}

TEST_F(DrumStyleFile, AReadOnlyFileIsNeitherReplacedNorWrittenInto) {
  const std::vector<unsigned char> old = NoiseBytes(kFileSize, 10);
  WriteBytes(kDrumStylesFileName, old);
  LoadDrumStyles(*Bank, *Library, Folder);
  Bank->DrumStyles[0] = Edited(1);
  using std::filesystem::perms;
  // The folder is writable, so only the file's own mode protects it.
  std::filesystem::permissions(Folder, perms::all);
  // The folder is writable but the file is read-only: neither replacing it through the folder nor
  // writing into it may succeed.
  std::filesystem::permissions(PathOf(kDrumStylesFileName), perms::owner_read | perms::others_read);

  const TSaveResult all = SaveUnprivileged([&] { return SaveAllDrumStyles(*Bank, Folder); });
  ASSERT_NE(all.Reason, "could not drop privileges");
  EXPECT_FALSE(all);
  const TSaveResult one =
      SaveUnprivileged([&] { return SaveDrumStyle(*Bank, Bank->DrumStyles[0], 0, Folder); });
  EXPECT_FALSE(one);
  EXPECT_EQ(ReadBytes(kDrumStylesFileName), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder), {}), 1);
}

TEST_F(DrumStyleFile, AWriteThatFailsHalfwayKeepsTheOldFileWhole) {
  const std::vector<unsigned char> old = NoiseBytes(kFileSize, 11);
  WriteBytes(kDrumStylesFileName, old);
  LoadDrumStyles(*Bank, *Library, Folder);
  // The last slot is edited, so a full write would pass the limit long before reaching it.
  Bank->DrumStyles[71] = Edited(1);

  // The file size limit stops the write after 4096 bytes (EFBIG).
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, passing the size limit makes write fail with EFBIG instead of killing
  // the test process; the old limit and handler are restored right after the save.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const TSaveResult result = SaveAllDrumStyles(*Bank, Folder);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(result);
  EXPECT_FALSE(result.Reason.empty());
  // The failed save must leave the old bytes and no partial temporary file.
  EXPECT_EQ(ReadBytes(kDrumStylesFileName), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder), {}), 1);
}

TEST_F(DrumStyleFile, AWholeFileWriteKeepsTheOldFilesPermissions) {
  // A 3-byte file with mode 0640 must come out full size with the same mode after a whole-file
  // save.
  WriteBytes(kDrumStylesFileName, {1, 2, 3});
  std::filesystem::permissions(PathOf(kDrumStylesFileName),
                               std::filesystem::perms::owner_read |
                                   std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_read);
  LoadDrumStyles(*Bank, *Library, Folder);
  ASSERT_TRUE(SaveAllDrumStyles(*Bank, Folder));
  EXPECT_EQ(std::filesystem::status(PathOf(kDrumStylesFileName)).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  EXPECT_EQ(ReadBytes(kDrumStylesFileName).size(), kFileSize);
}

}  // namespace
