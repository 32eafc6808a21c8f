/*
 * Stores drum styles with their slots in one checksummed file: magic, version and count, then per
 * entry a 4-byte slot and the style's raw bytes, then a checksum over everything before it.
 * ParseRecoveryFile accepts bytes only when every part of that layout checks out. Writing goes
 * through WriteWholeFile, so the file is replaced whole or not at all.
 */
#include "styles/RecoveryFile.h"

#include <array>
#include <cstring>
#include <system_error>

#include "styles/RecordFile.h"

namespace {

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // Standard reflected CRC-32 table, built at compile time.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// Little-endian: PutU32(1) appends 01 00 00 00, which GetU32 reads back as 1.
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t GetU32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

}  // namespace

std::uint32_t RecoveryChecksum(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char b : bytes) c = kCrcTable[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string RecoveryFileBytes(const std::vector<TRecoveredDrumStyle>& drumStyles) {
  std::string out(kRecoveryMagic, sizeof kRecoveryMagic);
  PutU32(out, kRecoveryVersion);
  PutU32(out, static_cast<std::uint32_t>(drumStyles.size()));
  for (const TRecoveredDrumStyle& d : drumStyles) {
    PutU32(out, static_cast<std::uint32_t>(d.Slot));
    out.append(reinterpret_cast<const char*>(&d.DrumStyle), sizeof d.DrumStyle);
  }
  PutU32(out, RecoveryChecksum(out));
  return out;
}

std::optional<std::vector<TRecoveredDrumStyle>> ParseRecoveryFile(std::string_view bytes) {
  // Missing, empty and oversized files all fail here; the + 4 is the trailing checksum.
  if (bytes.size() < kRecoveryHeaderSize + 4 || bytes.size() > kRecoveryMaxSize) return {};
  if (std::memcmp(bytes.data(), kRecoveryMagic, sizeof kRecoveryMagic) != 0) return {};
  if (GetU32(bytes, 8) != kRecoveryVersion) return {};
  const std::uint32_t count = GetU32(bytes, 12);
  if (count > static_cast<std::uint32_t>(kDrumStyleCount)) return {};
  // The size must match count exactly, so a cut-off or padded file is rejected; count is capped
  // first.
  if (bytes.size() != kRecoveryHeaderSize + count * kRecoveryEntrySize + 4) return {};
  const std::size_t body = bytes.size() - 4;
  if (RecoveryChecksum(bytes.substr(0, body)) != GetU32(bytes, body)) return {};

  std::vector<TRecoveredDrumStyle> drumStyles(count);
  // Each slot must exceed the one before, so a list written out of slot order is rejected when
  // read back.
  int previous = -1;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = kRecoveryHeaderSize + i * kRecoveryEntrySize;
    const std::uint32_t slot = GetU32(bytes, at);
    // A slot outside the bank, or named twice, is not a file this editor wrote.
    if (slot >= static_cast<std::uint32_t>(kDrumStyleCount) || static_cast<int>(slot) <= previous)
      return {};
    previous = static_cast<int>(slot);
    drumStyles[i].Slot = previous;
    std::memcpy(&drumStyles[i].DrumStyle, bytes.data() + at + 4, sizeof(TDrumStyleType));
  }
  return drumStyles;
}

std::optional<std::vector<TRecoveredDrumStyle>> ReadRecoveryFile(
    const std::filesystem::path& folder) {
  // Reads one byte more than the largest valid file, so a larger file reads as oversized instead
  // of being cut to a size that could pass.
  std::string bytes(kRecoveryMaxSize + 1, '\0');
  bytes.resize(ReadFilePrefix(folder / kRecoveryFileName, bytes.data(), bytes.size()));
  return ParseRecoveryFile(bytes);
}

std::string WriteRecoveryFile(const std::filesystem::path& folder,
                              const std::vector<TRecoveredDrumStyle>& drumStyles) {
  const std::string bytes = RecoveryFileBytes(drumStyles);
  return WriteWholeFile(folder / kRecoveryFileName, bytes.data(), bytes.size());
}

bool RemoveRecoveryFile(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove(folder / kRecoveryFileName, ec);
  // True when nothing is left under the name, including when there was nothing to remove;
  // symlink_status counts a dangling link as still present.
  return !std::filesystem::exists(std::filesystem::symlink_status(folder / kRecoveryFileName, ec));
}
