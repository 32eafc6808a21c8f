#include "midiin/MidiBytes.h"

namespace {

constexpr std::uint8_t kSysExStart = 0xF0;
constexpr std::uint8_t kFirstRealtime = 0xF8;
constexpr std::uint8_t kNoteOn = 0x90;

// Data bytes after a status byte.
int DataBytes(std::uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:  // program change
    case 0xD0:  // channel pressure
      return 1;
    case 0xF0:
      switch (status) {
        case 0xF1:  // time code quarter frame
        case 0xF3:  // song select
          return 1;
        case 0xF2:  // song position
          return 2;
        default:  // tune request, system-exclusive (read till its end), undefined
          return 0;
      }
    default:
      return 2;
  }
}

}  // namespace

void TMidiByteReader::Reset() {
  FStatus = 0;
  FExpected = 0;
  FHave = 0;
}

bool TMidiByteReader::Take(std::uint8_t byte, TMidiNoteOn& event) {
  // Realtime bytes may come anywhere, even inside a message, and change nothing.
  if (byte >= kFirstRealtime) return false;
  if (byte & 0x80) {
    // Any other status byte ends a system-exclusive message; only channel
    // messages set a running status, system common ones cancel it.
    FStatus = byte;
    FExpected = DataBytes(byte);
    FHave = 0;
    return false;
  }
  if (FStatus == 0 || FStatus == kSysExStart) return false;  // no status yet, or inside system-exclusive
  if (FExpected == 0) return false;                          // a message without data takes none
  FData[FHave++] = byte;
  if (FHave < FExpected) return false;
  FHave = 0;
  const std::uint8_t status = FStatus;
  if (status >= 0xF0) FStatus = 0;  // system common: no running status after it
  if ((status & 0xF0) != kNoteOn || FData[1] == 0) return false;
  event.Channel = status & 0x0F;
  event.Note = FData[0];
  event.Velocity = FData[1];
  return true;
}
