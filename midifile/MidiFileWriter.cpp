#include "midifile/MidiFileWriter.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "styles/RecordFile.h"

namespace {

// A delta time in at most four bytes of a variable-length quantity.
constexpr std::int64_t kMaxDelta = 0x0FFFFFFF;
// The name's length stays one byte of a variable-length quantity.
constexpr std::size_t kMaxNameBytes = 127;

struct TEvent {
  std::int64_t Pulses;
  std::uint32_t Word;
};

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

// A channel message by its status, each with its own status byte: program
// change and channel pressure carry one data byte, the others two.
void PutMessage(std::string& out, std::uint32_t word) {
  const auto status = static_cast<char>(word & 0xFF);
  out.push_back(status);
  out.push_back(static_cast<char>((word >> 8) & 0x7F));
  if ((status & 0xE0) != 0xC0) out.push_back(static_cast<char>((word >> 16) & 0x7F));
}

}  // namespace

std::string WritePlaybackMidiFile(const TTimedPlaybackType& playback, int beatsPerBar,
                                  const std::string& trackName, const std::filesystem::path& file) {
  if (playback.StepInterval <= 0) return "没有步长";

  std::vector<TEvent> events;
  events.reserve(playback.Messages.size());
  for (const TTimedMessage& message : playback.Messages) {
    if ((message.Word & 0x80) == 0 || (message.Word & 0xF0) == 0xF0) return "无法加入MIDI事件";
    events.push_back({message.TimeMs * kMidiTicksPerStep / playback.StepInterval, message.Word});
  }
  // Messages sent out of time order take their place in time; at one time
  // they keep the order they were sent in.
  const auto earlier = [](const TEvent& a, const TEvent& b) { return a.Pulses < b.Pulses; };
  if (!std::is_sorted(events.begin(), events.end(), earlier))
    std::stable_sort(events.begin(), events.end(), earlier);
  const std::int64_t end = playback.EndTime * kMidiTicksPerStep / playback.StepInterval;

  std::string track;
  track.reserve(32 + kMaxNameBytes + 4 * events.size());
  // Name, tempo and time signature come first, at time 0.
  const std::string name = trackName.substr(0, kMaxNameBytes);
  track.append("\x00\xFF\x03", 3);
  PutQuantity(track, static_cast<std::uint32_t>(name.size()));
  track.append(name);
  // A quarter note is four steps.
  const std::uint32_t quarter = static_cast<std::uint32_t>(playback.StepInterval) * 4000;
  track.append("\x00\xFF\x51\x03", 4);
  PutBigEndian(track, quarter, 3);
  track.append("\x00\xFF\x58\x04", 4);
  track.push_back(static_cast<char>(beatsPerBar));
  track.append("\x02\x18\x08", 3);

  std::int64_t last = 0;
  for (const TEvent& event : events) {
    if (event.Pulses < last || event.Pulses - last > kMaxDelta) return "无法加入MIDI事件";
    PutQuantity(track, static_cast<std::uint32_t>(event.Pulses - last));
    PutMessage(track, event.Word);
    last = event.Pulses;
  }
  // The end of track at the stop, never before the last message.
  if (end < last || end - last > kMaxDelta) return "无法加入MIDI事件";
  PutQuantity(track, static_cast<std::uint32_t>(end - last));
  track.append("\xFF\x2F\x00", 3);

  // Format 0: one track; the division in ticks per quarter note.
  std::string bytes = "MThd";
  PutBigEndian(bytes, 6, 4);
  PutBigEndian(bytes, 0, 2);
  PutBigEndian(bytes, 1, 2);
  PutBigEndian(bytes, kMidiFileDivision, 2);
  bytes.append("MTrk");
  PutBigEndian(bytes, static_cast<std::uint32_t>(track.size()), 4);
  bytes.append(track);
  return WriteWholeFile(file, bytes.data(), bytes.size());
}
