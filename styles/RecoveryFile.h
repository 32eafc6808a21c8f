#pragma once
// DrumStyles.cfg.recovery: the working copies of the drum styles that differ
// from DrumStyles.cfg, kept beside it while the editor runs so that an editor
// that ends without closing (a crash, a kill, a power cut) can offer them at
// its next start.
//
// Layout, every number little-endian:
//   8 bytes   kRecoveryMagic
//   4 bytes   format version (kRecoveryVersion)
//   4 bytes   n, the number of drum styles (0..72)
//   n times   4 bytes slot (0..71, strictly ascending), then the whole
//             TDrumStyleType record (603 bytes)
//   4 bytes   CRC-32 (IEEE 802.3) of every byte before it
// A file is taken only when every one of these holds and its size is exactly
// what n gives: anything else (truncated, damaged, foreign) is no recovery file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "styles/StyleTypes.h"

inline constexpr const char* kRecoveryFileName = "DrumStyles.cfg.recovery";
inline constexpr char kRecoveryMagic[8] = {'V', 'l', 'm', 'R', 'e', 'c', 'v', '\x1a'};
inline constexpr std::uint32_t kRecoveryVersion = 1;
inline constexpr std::size_t kRecoveryHeaderSize = 16;
inline constexpr std::size_t kRecoveryEntrySize = 4 + sizeof(TDrumStyleType);
inline constexpr std::size_t kRecoveryMaxSize =
    kRecoveryHeaderSize + kDrumStyleCount * kRecoveryEntrySize + 4;

// One drum style of the file: its slot of the bank and its record.
struct TRecoveredDrumStyle {
  int Slot = 0;
  TDrumStyleType DrumStyle{};
};

// CRC-32 of bytes, as the file's last four bytes hold it.
std::uint32_t RecoveryChecksum(std::string_view bytes);

// The file's bytes for drumStyles, which must name slots 0..71 in ascending
// order, each once.
std::string RecoveryFileBytes(const std::vector<TRecoveredDrumStyle>& drumStyles);

// The drum styles bytes hold, or nothing when bytes are not a whole, intact
// recovery file of this version.
std::optional<std::vector<TRecoveredDrumStyle>> ParseRecoveryFile(std::string_view bytes);

// The recovery file in folder: what it holds when it is one (never more than
// kRecoveryMaxSize + 1 bytes are read, and a FIFO does not block).
std::optional<std::vector<TRecoveredDrumStyle>> ReadRecoveryFile(
    const std::filesystem::path& folder);

// Replaces the recovery file in folder by one holding drumStyles, through
// WriteWholeFile: a reader sees the old file or the new one, never a part.
// Returns "" on success, else the reason.
std::string WriteRecoveryFile(const std::filesystem::path& folder,
                              const std::vector<TRecoveredDrumStyle>& drumStyles);

// Removes the recovery file in folder; true when none is left.
bool RemoveRecoveryFile(const std::filesystem::path& folder);
