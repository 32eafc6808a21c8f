#include "midifile/MidiFileScan.h"

#include <cstdint>
#include <optional>

namespace {

// libsmf keeps times in an int: a track is refused before its time could
// overflow one.
constexpr std::uint64_t kMaxTicks = std::uint64_t{1} << 30;

constexpr std::uint8_t kMetaEvent = 0xFF;
constexpr std::uint8_t kSysExEvent = 0xF0;
constexpr std::uint8_t kSysExEscape = 0xF7;
constexpr std::uint8_t kMetaTrackName = 0x03;
constexpr std::uint8_t kMetaEndOfTrack = 0x2F;
constexpr std::uint8_t kMetaTempo = 0x51;
constexpr std::uint8_t kMetaTimeSignature = 0x58;

std::uint32_t BigEndian(std::string_view bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

void PutBigEndian(std::string& out, std::uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutQuantity(std::string& out, std::uint32_t value) {
  char groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<char>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(static_cast<char>(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

// One MTrk chunk's events, read from [at, end) of the file.
class TTrackScan {
 public:
  TTrackScan(std::string_view bytes, std::size_t at, std::size_t end)
      : Bytes(bytes), At(at), End(end) {}

  // The track's clean events, or nothing when it is damaged.
  std::optional<std::string> Events() {
    std::string out;
    std::uint32_t pending = 0;  // delta time of the events left out
    std::uint64_t time = 0;
    std::uint8_t running = 0;  // the last channel status
    while (At < End) {
      const std::optional<std::uint32_t> delta = Quantity();
      if (!delta || At >= End) return std::nullopt;
      time += *delta;
      pending += *delta;
      if (time > kMaxTicks) return std::nullopt;
      std::uint8_t status = Byte(At);
      if (status >= 0x80) {
        ++At;
        if (status < 0xF0) running = status;
      } else if (running != 0) {
        // Running status, also across meta and system-exclusive events as
        // many writers use it.
        status = running;
      } else {
        return std::nullopt;
      }

      if (status < 0xF0) {
        const std::size_t length = (status & 0xE0) == 0xC0 ? 1 : 2;
        if (End - At < length) return std::nullopt;
        for (std::size_t i = 0; i < length; ++i)
          if (Byte(At + i) >= 0x80) return std::nullopt;
        PutQuantity(out, pending);
        pending = 0;
        out.push_back(static_cast<char>(status));
        out.append(Bytes.substr(At, length));
        At += length;
      } else if (status == kMetaEvent) {
        if (At >= End) return std::nullopt;
        const std::uint8_t type = Byte(At++);
        const std::optional<std::uint32_t> length = Quantity();
        if (!length || End - At < *length) return std::nullopt;
        if (type == kMetaEndOfTrack) break;
        // libsmf reads tempo and time signature at their fixed lengths.
        if (type == kMetaTrackName || (type == kMetaTempo && *length == 3) ||
            (type == kMetaTimeSignature && *length == 4)) {
          PutQuantity(out, pending);
          pending = 0;
          out.push_back(static_cast<char>(kMetaEvent));
          out.push_back(static_cast<char>(type));
          PutQuantity(out, *length);
          out.append(Bytes.substr(At, *length));
        }
        At += *length;
      } else if (status == kSysExEvent || status == kSysExEscape) {
        const std::optional<std::uint32_t> length = Quantity();
        if (!length || End - At < *length) return std::nullopt;
        At += *length;
      } else {
        // System common and real-time messages have no place in a file.
        return std::nullopt;
      }
    }
    // A track that ends without its end-of-track event is closed here.
    PutQuantity(out, pending);
    out.append("\xFF\x2F\x00", 3);
    return out;
  }

  // Where the damage lies, counted from the file's start.
  std::size_t Offset() const { return At; }

 private:
  std::uint8_t Byte(std::size_t at) const { return static_cast<std::uint8_t>(Bytes[at]); }

  // A variable-length quantity of at most four bytes.
  std::optional<std::uint32_t> Quantity() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (At >= End) return std::nullopt;
      const std::uint8_t b = Byte(At++);
      value = (value << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  std::string_view Bytes;
  std::size_t At;
  std::size_t End;
};

TMidiFileScan Refused(std::string reason) { return {std::move(reason), {}}; }

std::string TrackMissing(std::uint32_t track) {
  return "MIDI文件不完整：缺少第" + std::to_string(track) + "轨";
}

std::string TrackCut(std::uint32_t track) {
  return "MIDI文件不完整：第" + std::to_string(track) + "轨中途结束";
}

}  // namespace

std::string MidiFileSizeReason(std::uintmax_t size) {
  if (size <= kMaxMidiFileSize) return {};
  return "文件过大（" + std::to_string(size) + "字节），不是鼓点的MIDI文件";
}

TMidiFileScan ScanMidiFile(std::string_view bytes) {
  if (std::string tooLarge = MidiFileSizeReason(bytes.size()); !tooLarge.empty())
    return Refused(std::move(tooLarge));
  if (bytes.substr(0, 4) != "MThd") return Refused("不是MIDI文件");
  if (bytes.size() < 14) return Refused("MIDI文件不完整：文件头不全");
  const std::uint32_t headerLength = BigEndian(bytes, 4, 4);
  if (headerLength < 6) return Refused("MIDI文件已损坏：文件头长度错误");
  if (bytes.size() - 8 < headerLength) return Refused("MIDI文件不完整：文件头不全");
  const std::uint32_t format = BigEndian(bytes, 8, 2);
  const std::uint32_t trackCount = BigEndian(bytes, 10, 2);
  const std::uint32_t division = BigEndian(bytes, 12, 2);
  if (format > 2) return Refused("MIDI文件已损坏：未知的格式" + std::to_string(format));
  if (format == 2) return Refused("不支持格式2（多段独立序列）的MIDI文件");
  if ((division & 0x8000) != 0) return Refused("不支持按SMPTE时间码计时的MIDI文件");
  if (division == 0) return Refused("MIDI文件已损坏：每四分音符的时钟数为0");
  if (trackCount == 0) return Refused("MIDI文件中没有音符");

  std::string tracks;
  std::uint32_t found = 0;
  std::size_t at = 8 + std::size_t{headerLength};
  while (found < trackCount) {
    if (bytes.size() - at < 8) return Refused(TrackMissing(found + 1));
    const std::uint32_t length = BigEndian(bytes, at + 4, 4);
    const bool isTrack = bytes.substr(at, 4) == "MTrk";
    if (bytes.size() - at - 8 < length) return Refused(TrackCut(found + 1));
    // Chunks of other kinds are skipped, as the format asks of a reader.
    if (isTrack) {
      TTrackScan scan(bytes, at + 8, at + 8 + length);
      const std::optional<std::string> events = scan.Events();
      if (!events) {
        return Refused("MIDI文件已损坏：第" + std::to_string(found + 1) + "轨第" +
                       std::to_string(scan.Offset()) + "字节处的事件无法读取");
      }
      tracks.append("MTrk");
      PutBigEndian(tracks, static_cast<std::uint32_t>(events->size()), 4);
      tracks.append(*events);
      ++found;
    }
    at += 8 + std::size_t{length};
  }

  TMidiFileScan scan;
  scan.Clean.append("MThd");
  PutBigEndian(scan.Clean, 6, 4);
  PutBigEndian(scan.Clean, found > 1 ? 1 : 0, 2);
  PutBigEndian(scan.Clean, found, 2);
  PutBigEndian(scan.Clean, division, 2);
  scan.Clean.append(tracks);
  return scan;
}
