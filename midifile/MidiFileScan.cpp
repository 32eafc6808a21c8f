#include "midifile/MidiFileScan.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kMetaEvent = 0xFF;
constexpr std::uint8_t kSysExEvent = 0xF0;
constexpr std::uint8_t kSysExEscape = 0xF7;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kMetaTrackName = 0x03;
constexpr std::uint8_t kMetaEndOfTrack = 0x2F;
constexpr std::uint8_t kMetaTimeSignature = 0x58;

std::uint32_t BigEndian(std::string_view bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// One MTrk chunk's events, read from [at, end) of the file into the scan.
class TTrackScan {
 public:
  TTrackScan(std::string_view bytes, std::size_t at, std::size_t end, TMidiFileScan& scan)
      : FBytes(bytes), FAt(at), FEnd(end), FScan(scan) {}

  // false when the track is damaged; Offset() tells where.
  bool Read() {
    // Each delta is below 2^28 and the file below 2^24 bytes: no overflow.
    std::uint64_t time = 0;
    std::uint8_t running = 0;  // the last channel status
    while (FAt < FEnd) {
      const std::optional<std::uint32_t> delta = Quantity();
      if (!delta || FAt >= FEnd) return false;
      time += *delta;
      std::uint8_t status = Byte(FAt);
      if (status >= 0x80) {
        ++FAt;
        if (status < 0xF0) running = status;
      } else if (running != 0) {
        status = running;
      } else {
        return false;
      }

      if (status < 0xF0) {
        const std::size_t length = (status & 0xE0) == 0xC0 ? 1 : 2;
        if (FEnd - FAt < length) return false;
        for (std::size_t i = 0; i < length; ++i)
          if (Byte(FAt + i) >= 0x80) return false;
        if ((status & 0xF0) == kNoteOn && Byte(FAt + 1) > 0) {
          FScan.Notes.push_back(
              {time, static_cast<std::uint8_t>(status & 0x0F), Byte(FAt), Byte(FAt + 1)});
        }
        FAt += length;
      } else if (status == kMetaEvent) {
        if (FAt >= FEnd) return false;
        const std::uint8_t type = Byte(FAt++);
        const std::optional<std::uint32_t> length = Quantity();
        if (!length || FEnd - FAt < *length) return false;
        if (type == kMetaEndOfTrack) break;
        const std::string_view data = FBytes.substr(FAt, *length);
        if (type == kMetaTrackName && !FScan.TrackName) FScan.TrackName = std::string(data);
        // Times only grow within a track: its first signature is its earliest.
        if (type == kMetaTimeSignature && data.size() == 4 &&
            (!FScan.TimeSignature || time < FScan.TimeSignature->Tick)) {
          FScan.TimeSignature = TMidiTimeSignature{time, static_cast<std::uint8_t>(data[0]),
                                                   static_cast<std::uint8_t>(data[1])};
        }
        FAt += *length;
      } else if (status == kSysExEvent || status == kSysExEscape) {
        const std::optional<std::uint32_t> length = Quantity();
        if (!length || FEnd - FAt < *length) return false;
        FAt += *length;
      } else {
        // System common and real-time messages have no place in a file.
        return false;
      }
    }
    // A track that ends without its end-of-track event ends with its chunk.
    return true;
  }

  // Where the damage lies, counted from the file's start.
  std::size_t Offset() const { return FAt; }

 private:
  std::uint8_t Byte(std::size_t at) const { return static_cast<std::uint8_t>(FBytes[at]); }

  // A variable-length quantity of at most four bytes.
  std::optional<std::uint32_t> Quantity() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (FAt >= FEnd) return std::nullopt;
      const std::uint8_t b = Byte(FAt++);
      value = (value << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  std::string_view FBytes;
  std::size_t FAt;
  std::size_t FEnd;
  TMidiFileScan& FScan;
};

TMidiFileScan Refused(std::string reason) {
  TMidiFileScan scan;
  scan.Reason = std::move(reason);
  return scan;
}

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

  TMidiFileScan scan;
  scan.Division = static_cast<int>(division);
  bool inTimeOrder = true;  // while each track starts no earlier than the notes before it
  std::uint32_t found = 0;
  std::size_t at = 8 + std::size_t{headerLength};
  while (found < trackCount) {
    if (bytes.size() - at < 8) return Refused(TrackMissing(found + 1));
    const std::uint32_t length = BigEndian(bytes, at + 4, 4);
    const bool isTrack = bytes.substr(at, 4) == "MTrk";
    if (bytes.size() - at - 8 < length) return Refused(TrackCut(found + 1));
    // Chunks of other kinds are skipped, as the format asks of a reader.
    if (isTrack) {
      const std::size_t before = scan.Notes.size();
      TTrackScan track(bytes, at + 8, at + 8 + length, scan);
      if (!track.Read()) {
        return Refused("MIDI文件已损坏：第" + std::to_string(found + 1) + "轨第" +
                       std::to_string(track.Offset()) + "字节处的事件无法读取");
      }
      if (before > 0 && before < scan.Notes.size() &&
          scan.Notes[before].Tick < scan.Notes[before - 1].Tick)
        inTimeOrder = false;
      ++found;
    }
    at += 8 + std::size_t{length};
  }
  // Each track is in time order already; the tracks are merged keeping
  // their order at equal times.
  if (!inTimeOrder) {
    std::stable_sort(scan.Notes.begin(), scan.Notes.end(),
                     [](const TMidiNoteOn& a, const TMidiNoteOn& b) { return a.Tick < b.Tick; });
  }
  return scan;
}
