/*
 * Builds Standard MIDI File bytes in memory for tests. TMidiTrackBytes appends events given at
 * absolute ticks and turns each tick into a delta from the previous event, so events must come in
 * non-decreasing tick order. MidiChunk frames any body under an id and a length, MidiHeader fills
 * MThd, and MidiFileBytes puts the header and one MTrk per track together.
 */
#include "tests/support/MidiFileBytes.h"

namespace {

// Writes the low `count` bytes of value, most significant first, and drops any higher bits; for
// example 500000 (0x07A120) with count 3 gives 07 A1 20.
std::string BigEndian(std::uint32_t value, int count) {
  std::string out;
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// Keeps only the low 8 bits, so callers may pass ints such as 0x90 | channel.
char Byte(int value) { return static_cast<char>(value & 0xFF); }

}  // namespace

// Takes 7 bits at a time from the low end and puts each group in front; every group but the last
// gets the high bit. Example: 200 gives groups 0x01, 0x48, written as 81 48. The do-while makes 0
// one byte, 00.
std::string MidiQuantity(std::uint32_t value) {
  std::string groups;
  do {
    groups.insert(groups.begin(), static_cast<char>(value & 0x7F));
    value >>= 7;
  } while (value != 0);
  for (std::size_t i = 0; i + 1 < groups.size(); ++i)
    groups[i] = static_cast<char>(groups[i] | 0x80);
  return groups;
}

// The unsigned subtraction assumes tick is not below the previous event's tick.
void TMidiTrackBytes::Delta(std::uint32_t tick) {
  FBytes += MidiQuantity(tick - FLast);
  FLast = tick;
}

TMidiTrackBytes& TMidiTrackBytes::NoteOn(std::uint32_t tick, int channel, int note, int velocity) {
  Delta(tick);
  FBytes += {Byte(0x90 | channel), Byte(note), Byte(velocity)};
  return *this;
}

TMidiTrackBytes& TMidiTrackBytes::NoteOff(std::uint32_t tick, int channel, int note) {
  Delta(tick);
  FBytes += {Byte(0x80 | channel), Byte(note), Byte(0x40)};
  return *this;
}

// No status byte is written, so a reader reuses the status of the event before.
TMidiTrackBytes& TMidiTrackBytes::Running(std::uint32_t tick, int data1, int data2) {
  Delta(tick);
  FBytes += {Byte(data1), Byte(data2)};
  return *this;
}

TMidiTrackBytes& TMidiTrackBytes::Meta(std::uint32_t tick, int type, const std::string& data) {
  Delta(tick);
  FBytes += {Byte(0xFF), Byte(type)};
  // The data length is itself a variable-length quantity, followed by the data.
  FBytes += MidiQuantity(static_cast<std::uint32_t>(data.size())) + data;
  return *this;
}

TMidiTrackBytes& TMidiTrackBytes::Tempo(std::uint32_t tick, std::uint32_t microsecondsPerQuarter) {
  return Meta(tick, 0x51, BigEndian(microsecondsPerQuarter, 3));
}

TMidiTrackBytes& TMidiTrackBytes::TimeSignature(std::uint32_t tick, int numerator,
                                                int denominatorPower) {
  return Meta(tick, 0x58, {Byte(numerator), Byte(denominatorPower), Byte(24), Byte(8)});
}

TMidiTrackBytes& TMidiTrackBytes::SysEx(std::uint32_t tick, int status, const std::string& data) {
  Delta(tick);
  FBytes += Byte(status);
  FBytes += MidiQuantity(static_cast<std::uint32_t>(data.size())) + data;
  return *this;
}

TMidiTrackBytes& TMidiTrackBytes::Raw(std::uint32_t tick, const std::string& bytes) {
  Delta(tick);
  FBytes += bytes;
  return *this;
}

TMidiTrackBytes& TMidiTrackBytes::EndOfTrack(std::uint32_t tick) { return Meta(tick, 0x2F, {}); }

// A negative length writes the body's real size; any other length is written as given, even when
// it does not match the body.
std::string MidiChunk(const std::string& id, const std::string& body, std::int64_t length) {
  const auto n =
      static_cast<std::uint32_t>(length < 0 ? static_cast<std::int64_t>(body.size()) : length);
  return id + BigEndian(n, 4) + body;
}

std::string MidiHeader(int format, int trackCount, int division) {
  return MidiChunk("MThd", BigEndian(static_cast<std::uint32_t>(format), 2) +
                               BigEndian(static_cast<std::uint32_t>(trackCount), 2) +
                               BigEndian(static_cast<std::uint32_t>(division), 2));
}

std::string MidiFileBytes(int format, int division, const std::vector<TMidiTrackBytes>& tracks) {
  std::string file = MidiHeader(format, static_cast<int>(tracks.size()), division);
  for (const TMidiTrackBytes& track : tracks) file += MidiChunk("MTrk", track.Events());
  return file;
}
