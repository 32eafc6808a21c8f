#pragma once
// Raw MIDI bytes as they come from a port, turned into the note-ons they
// carry. Both back ends hand their bytes to it: running status, realtime
// bytes between (or inside) messages, system-exclusive and system common
// messages are all taken as a MIDI cable carries them. Bytes from outside
// are never trusted: any sequence is read without fault.

#include <cstddef>
#include <cstdint>

struct TMidiNoteOn {
  int Channel = 0;  // 0..15
  int Note = 0;
  int Velocity = 0;  // 1..127

  bool operator==(const TMidiNoteOn&) const = default;
};

class TMidiByteReader {
 public:
  // Reads the bytes in order and calls noteOn(TMidiNoteOn) for each note-on
  // with a velocity above zero completed by them. A message may be split
  // across calls.
  template <typename TNoteOnFn>
  void Read(const std::uint8_t* bytes, std::size_t count, TNoteOnFn&& noteOn) {
    for (std::size_t i = 0; i < count; ++i) {
      TMidiNoteOn event;
      if (Take(bytes[i], event)) noteOn(event);
    }
  }

  // Forgets a message begun: the next bytes start afresh.
  void Reset();

 private:
  // One byte; true when it completes a note-on, which is then in `event`.
  bool Take(std::uint8_t byte, TMidiNoteOn& event);

  std::uint8_t FStatus = 0;  // the status data bytes belong to; 0: none (they are skipped)
  int FExpected = 0;          // data bytes a message of FStatus has
  int FHave = 0;
  std::uint8_t FData[2] = {};
};
