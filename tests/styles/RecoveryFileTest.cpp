// The recovery file's format: what the editor writes reads back exactly, and
// anything else (truncated, damaged, foreign, naming slots outside the bank)
// is no recovery file. And the data folder's lock that says which editor
// owns the file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "StyleTestSupport.h"
#include "styles/DataFolderLock.h"
#include "styles/RecoveryFile.h"

namespace {

// Three drum styles whose every byte differs between them, and slot 71.
std::vector<TRecoveredDrumStyle> SomeDrumStyles() {
  // Each body is noise seeded by slot + 1, so the three differ; 71 is the highest slot the format
  // takes, since 72 is refused below.
  std::vector<TRecoveredDrumStyle> drumStyles;
  for (int slot : {0, 5, 71}) {
    TRecoveredDrumStyle d;
    d.Slot = slot;
    const std::vector<unsigned char> noise =
        NoiseBytes(sizeof d.DrumStyle, static_cast<std::uint32_t>(slot + 1));
    std::memcpy(&d.DrumStyle, noise.data(), noise.size());
    drumStyles.push_back(d);
  }
  return drumStyles;
}

void ExpectSame(const std::vector<TRecoveredDrumStyle>& a,
                const std::vector<TRecoveredDrumStyle>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].Slot, b[i].Slot);
    EXPECT_EQ(std::memcmp(&a[i].DrumStyle, &b[i].DrumStyle, sizeof(TDrumStyleType)), 0);
  }
}

// Overwrites the four bytes at at with v, lowest byte first.
void PutU32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// bytes with its checksum made right again, so that only the change tested
// stands between the file and being taken.
std::string Resealed(std::string bytes) {
  // The last four bytes hold the checksum of everything before them.
  const std::size_t body = bytes.size() - 4;
  PutU32(bytes, body, RecoveryChecksum(std::string_view(bytes).substr(0, body)));
  return bytes;
}

}  // namespace

TEST(RecoveryFileFormat, ReadsBackWhatItWrote) {
  const std::vector<TRecoveredDrumStyle> drumStyles = SomeDrumStyles();
  const std::string bytes = RecoveryFileBytes(drumStyles);
  // The size is the header, one fixed-size entry per drum style, and a four-byte checksum.
  EXPECT_EQ(bytes.size(), kRecoveryHeaderSize + 3 * kRecoveryEntrySize + 4);
  EXPECT_EQ(bytes.compare(0, 8, std::string(kRecoveryMagic, 8)), 0);
  const auto read = ParseRecoveryFile(bytes);
  ASSERT_TRUE(read.has_value());
  ExpectSame(*read, drumStyles);

  // A whole bank and an empty file are files too.
  std::vector<TRecoveredDrumStyle> all(kDrumStyleCount);
  for (int k = 0; k < kDrumStyleCount; ++k) all[k].Slot = k;
  const std::string allBytes = RecoveryFileBytes(all);
  // A full bank is the largest file the format allows.
  EXPECT_EQ(allBytes.size(), kRecoveryMaxSize);
  ASSERT_TRUE(ParseRecoveryFile(allBytes).has_value());
  EXPECT_EQ(ParseRecoveryFile(allBytes)->size(), all.size());
  ASSERT_TRUE(ParseRecoveryFile(RecoveryFileBytes({})).has_value());
  EXPECT_TRUE(ParseRecoveryFile(RecoveryFileBytes({}))->empty());
}

TEST(RecoveryFileFormat, ChecksumIsCrc32) {
  // 0xCBF43926 is the standard CRC-32 check value for "123456789", and an empty input gives zero.
  EXPECT_EQ(RecoveryChecksum("123456789"), 0xCBF43926u);
  EXPECT_EQ(RecoveryChecksum(""), 0u);
}

TEST(RecoveryFileFormat, EveryTruncationAndEveryExtraByteIsRefused) {
  const std::string bytes = RecoveryFileBytes(SomeDrumStyles());
  // Every prefix must be refused, including the empty one.
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(ParseRecoveryFile(std::string_view(bytes).substr(0, n))) << n << " bytes";
  EXPECT_FALSE(ParseRecoveryFile(bytes + '\0'));
  // Resealing makes the checksum match, so only the length, four bytes more than the count allows,
  // can cause the refusal.
  EXPECT_FALSE(ParseRecoveryFile(Resealed(bytes + std::string(4, '\0'))));
}

TEST(RecoveryFileFormat, EveryDamagedByteIsRefused) {
  const std::string bytes = RecoveryFileBytes(SomeDrumStyles());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The low bit, the high bit and every bit are flipped at each byte, the checksum's own bytes
    // included.
    for (unsigned char flip : {0x01, 0x80, 0xFF}) {
      std::string damaged = bytes;
      damaged[i] = static_cast<char>(damaged[i] ^ flip);
      EXPECT_FALSE(ParseRecoveryFile(damaged)) << "byte " << i << " ^ " << int{flip};
    }
  }
}

TEST(RecoveryFileFormat, SealedButWrongHeadersAndSlotsAreRefused) {
  const std::string bytes = RecoveryFileBytes(SomeDrumStyles());
  // Each entry begins with its slot as a 32-bit little-endian number. After the eight magic bytes,
  // the header holds the version at offset 8 and the count at offset 12.
  const std::size_t secondSlot = kRecoveryHeaderSize + kRecoveryEntrySize;
  const std::size_t thirdSlot = secondSlot + kRecoveryEntrySize;
  struct TCase {
    const char* What;
    std::size_t At;
    std::uint32_t Value;
  };
  // Slot 0 again repeats the first entry, 3 in the third entry falls below the second entry's 5,
  // and 0xFFFFFFFF is -1 as a signed slot.
  for (const TCase& c :
       {TCase{"slot 999", secondSlot, 999}, TCase{"slot 72", secondSlot, 72},
        TCase{"slot -1", secondSlot, 0xFFFFFFFFu}, TCase{"slot named twice", secondSlot, 0},
        TCase{"slots out of order", thirdSlot, 3},
        TCase{"another version", 8, kRecoveryVersion + 1},
        TCase{"more drum styles than held", 12, 4}, TCase{"fewer drum styles than held", 12, 2},
        TCase{"more drum styles than the bank", 12, 73}}) {
    std::string changed = bytes;
    PutU32(changed, c.At, c.Value);
    EXPECT_FALSE(ParseRecoveryFile(Resealed(changed))) << c.What;
  }
  std::string foreignMagic = bytes;
  foreignMagic[0] = 'X';
  EXPECT_FALSE(ParseRecoveryFile(Resealed(foreignMagic)));
  // Random contents at lengths reaching ten bytes past the maximum must all be refused.
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    const std::vector<unsigned char> noise = NoiseBytes(seed * 97 % (kRecoveryMaxSize + 10), seed);
    EXPECT_FALSE(ParseRecoveryFile(std::string(noise.begin(), noise.end()))) << seed;
  }
}

class RecoveryFileOnDisk : public TempProgramFolder {};

TEST_F(RecoveryFileOnDisk, WrittenReadAndRemoved) {
  EXPECT_FALSE(ReadRecoveryFile(Folder));
  const std::vector<TRecoveredDrumStyle> drumStyles = SomeDrumStyles();
  // An empty string is the success result.
  ASSERT_EQ(WriteRecoveryFile(Folder, drumStyles), "");
  const std::vector<unsigned char> onDisk = ReadBytes(kRecoveryFileName);
  const std::string expected = RecoveryFileBytes(drumStyles);
  EXPECT_EQ(std::string(onDisk.begin(), onDisk.end()), expected);
  const auto read = ReadRecoveryFile(Folder);
  ASSERT_TRUE(read.has_value());
  ExpectSame(*read, drumStyles);
  // Written again over itself, and nothing else left in the folder.
  ASSERT_EQ(WriteRecoveryFile(Folder, {drumStyles[1]}), "");
  EXPECT_EQ(ReadRecoveryFile(Folder)->size(), 1u);
  // Only the recovery file remains, so the rewrite leaves no temporary files behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_TRUE(RemoveRecoveryFile(Folder));
  EXPECT_FALSE(std::filesystem::exists(PathOf(kRecoveryFileName)));
  // Removing a file that is already gone still reports success.
  EXPECT_TRUE(RemoveRecoveryFile(Folder));
}

TEST_F(RecoveryFileOnDisk, WhatIsNoFileReadsAsNone) {
  // A file too long to be one is not read past its limit.
  WriteBytes(kRecoveryFileName, std::vector<unsigned char>(kRecoveryMaxSize * 3, 0));
  EXPECT_FALSE(ReadRecoveryFile(Folder));
  std::filesystem::remove(PathOf(kRecoveryFileName));
  // A folder, and a FIFO nobody writes, under its name.
  std::filesystem::create_directory(PathOf(kRecoveryFileName));
  EXPECT_FALSE(ReadRecoveryFile(Folder));
  std::filesystem::remove(PathOf(kRecoveryFileName));
  ASSERT_EQ(::mkfifo(PathOf(kRecoveryFileName).c_str(), 0600), 0);
  // With no writer, a blocking open of the FIFO would wait forever, so reaching this check shows
  // the read does not block.
  EXPECT_FALSE(ReadRecoveryFile(Folder));
  EXPECT_FALSE(ReadRecoveryFile(Folder / "missing"));
}

TEST_F(RecoveryFileOnDisk, OneLockHolderPerFolder) {
  TDataFolderLock first;
  // A missing folder is reported apart from a busy lock and leaves nothing held.
  EXPECT_EQ(first.Take(Folder / "missing"), flNoFolder);
  EXPECT_FALSE(first.Held());
  ASSERT_EQ(first.Take(Folder), flHeld);
  EXPECT_TRUE(std::filesystem::exists(PathOf(kDataFolderLockName)));
  // Taking a lock the same object already holds reports flHeld again.
  EXPECT_EQ(first.Take(Folder), flHeld);
  {
    TDataFolderLock second;
    EXPECT_EQ(second.Take(Folder), flBusy);
    EXPECT_FALSE(second.Held());
  }
  // The one that could not take it removed nothing.
  EXPECT_TRUE(std::filesystem::exists(PathOf(kDataFolderLockName)));
  first.Release();
  EXPECT_FALSE(std::filesystem::exists(PathOf(kDataFolderLockName)));
  TDataFolderLock third;
  EXPECT_EQ(third.Take(Folder), flHeld);
  // After its release the first object is just another editor and finds the folder busy.
  EXPECT_EQ(first.Take(Folder), flBusy);
}

TEST_F(RecoveryFileOnDisk, ALockFileLeftByAKilledEditorIsTaken) {
  // The kernel let go of the dead holder's flock; its file stays behind.
  WriteBytes(kDataFolderLockName, {});
  TDataFolderLock lock;
  // A leftover lock file with no live holder does not count as busy.
  EXPECT_EQ(lock.Take(Folder), flHeld);
}
