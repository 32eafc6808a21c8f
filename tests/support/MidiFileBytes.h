#pragma once
// Standard MIDI Files written byte by byte, for the tests of the MIDI import:
// events at absolute ticks (their delta times worked out here), running
// status, meta and system-exclusive events, and chunks of any length.

#include <cstdint>
#include <string>
#include <vector>

// The variable-length quantity of value.
std::string MidiQuantity(std::uint32_t value);

class TMidiTrackBytes {
 public:
  // A note-on (velocity 0: a note-off as note-on) with its status byte.
  TMidiTrackBytes& NoteOn(std::uint32_t tick, int channel, int note, int velocity);
  TMidiTrackBytes& NoteOff(std::uint32_t tick, int channel, int note);
  // Data bytes alone: running status.
  TMidiTrackBytes& Running(std::uint32_t tick, int data1, int data2);
  TMidiTrackBytes& Meta(std::uint32_t tick, int type, const std::string& data);
  TMidiTrackBytes& TrackName(std::uint32_t tick, const std::string& name) {
    return Meta(tick, 0x03, name);
  }
  TMidiTrackBytes& Tempo(std::uint32_t tick, std::uint32_t microsecondsPerQuarter);
  // denominatorPower: 2 for quarters, 3 for eighths.
  TMidiTrackBytes& TimeSignature(std::uint32_t tick, int numerator, int denominatorPower);
  // status 0xF0 or 0xF7, then the length and the data.
  TMidiTrackBytes& SysEx(std::uint32_t tick, int status, const std::string& data);
  // Any bytes after the delta time.
  TMidiTrackBytes& Raw(std::uint32_t tick, const std::string& bytes);
  TMidiTrackBytes& EndOfTrack(std::uint32_t tick);

  const std::string& Events() const { return FBytes; }

 private:
  void Delta(std::uint32_t tick);

  std::string FBytes;
  std::uint32_t FLast = 0;
};

// A chunk: its id, its length (by default the body's) and its body.
std::string MidiChunk(const std::string& id, const std::string& body, std::int64_t length = -1);
// MThd with the given fields.
std::string MidiHeader(int format, int trackCount, int division);
// A whole file: the header and one MTrk chunk per track.
std::string MidiFileBytes(int format, int division, const std::vector<TMidiTrackBytes>& tracks);
