// Writes the seed inputs of the MIDI import's fuzz target into a folder:
// small MIDI files written byte by byte, one for each way a drum pattern
// reaches the import (our own export's layout, a sequencer's format 1 file
// with tempo changes, running status and system-exclusive events, more drums
// than tracks, notes out of range and past two bars, a melodic file), and
// for each shape the reader must follow: meta events whose length takes one
// to four bytes, running status across meta and system-exclusive events,
// many tracks, odd divisions, escapes.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/MidiFileBytes.h"

namespace {

constexpr int kStep = 120;  // ticks of a sixteenth at 480 per quarter

void Write(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

std::uint32_t At(int step) { return static_cast<std::uint32_t>(step * kStep); }

// As the editor's export lays a 4/4 bar out: name, tempo, time signature,
// the programs, then a note-off and a note-on per stroke.
std::string ExportLayout() {
  TMidiTrackBytes t;
  t.TrackName(0, "4/4 Rock").Tempo(0, 500000).TimeSignature(0, 4, 2);
  for (int channel : {5, 4, 3}) t.Raw(0, {static_cast<char>(0xC0 | channel), 0});
  for (int s = 0; s < 16; ++s) {
    for (int note : {36, 38, 42}) {
      if (note == 36 && s % 8 != 0) continue;
      if (note == 38 && s % 8 != 4) continue;
      if (note == 42 && s % 2 != 0) continue;
      t.NoteOff(At(s), 9, note).NoteOn(At(s), 9, note, note == 42 ? 84 : 127);
    }
  }
  t.EndOfTrack(At(16));
  return MidiFileBytes(0, 480, {t});
}

std::string SequencerLayout() {
  TMidiTrackBytes conductor, kick, hats;
  conductor.TrackName(0, "Waltz").Meta(0, 0x01, "text").TimeSignature(0, 3, 2).Tempo(0, 600000);
  conductor.Tempo(At(12), 450000).EndOfTrack(At(24));
  kick.TrackName(0, "Kick").SysEx(0, 0xF0, "\x7E\x7F\x09\x01\xF7");
  kick.NoteOn(0, 9, 36, 120).Running(At(1), 36, 0).Running(At(12), 36, 110).Running(At(13), 36, 0);
  kick.EndOfTrack(At(24));
  for (int s = 0; s < 24; s += 2) hats.NoteOn(At(s), 9, 42, 60 + s).NoteOn(At(s) + 30, 9, 42, 0);
  hats.SysEx(At(23), 0xF7, "\x01\x02");
  return MidiFileBytes(1, 480, {conductor, kick, hats});
}

std::string Crowded() {
  TMidiTrackBytes t;
  t.TrackName(0, std::string("\xB9\xC4\xB5\xE3", 4));  // a name in code page 936
  t.TimeSignature(0, 2, 2);
  for (int s = 0; s < 40; ++s) t.NoteOn(At(s), 9, 12 + (s * 7) % 80, 20 + s * 2);
  return MidiFileBytes(0, 96 * 5, {t});
}

std::string Melodic() {
  TMidiTrackBytes t;
  for (int s = 0; s < 8; ++s) t.NoteOn(At(s), 0, 60 + s, 90).NoteOff(At(s) + 60, 0, 60 + s);
  t.EndOfTrack(At(8));
  return MidiFileBytes(0, 480, {t});
}

// A meta event's length in `bytes` bytes, padded with empty groups when the
// value needs fewer.
std::string PaddedMeta(int type, const std::string& data, std::size_t bytes) {
  std::string length = MidiQuantity(static_cast<std::uint32_t>(data.size()));
  while (length.size() < bytes) length.insert(length.begin(), static_cast<char>(0x80));
  return std::string{static_cast<char>(0xFF), static_cast<char>(type)} + length + data;
}

std::string LongMeta(std::size_t lengthBytes) {
  TMidiTrackBytes t;
  if (lengthBytes == 1) t.TrackName(0, std::string(100, 'n'));
  if (lengthBytes == 2) t.TrackName(0, std::string(160, 'n')).Meta(0, 0x01, std::string(300, 't'));
  if (lengthBytes == 3) t.Meta(0, 0x7F, std::string(16400, '\x01')).TrackName(0, "Long");
  if (lengthBytes == 4) t.Raw(0, PaddedMeta(0x03, "Padded", 4)).Raw(0, PaddedMeta(0x01, "", 4));
  t.NoteOn(0, 9, 36, 100).NoteOn(At(4), 9, 38, 100).NoteOn(At(8), 9, 36, 100);
  return MidiFileBytes(0, 480, {t});
}

std::string RunningStatus() {
  TMidiTrackBytes t;
  t.NoteOn(0, 9, 36, 100).Running(30, 36, 0).Meta(At(1), 0x01, "x").Running(At(2), 42, 70);
  t.SysEx(At(2), 0xF0, std::string(200, '\x11') + "\xF7").Running(At(3), 42, 0);
  t.SysEx(At(4), 0xF7, "\x01\x02").Running(At(4), 38, 90).NoteOff(At(5), 9, 38);
  t.Running(At(6), 36, 64).Raw(At(7), "\xC9\x05").Raw(At(7), "\x06").NoteOn(At(8), 9, 36, 127);
  return MidiFileBytes(0, 480, {t});
}

std::string ManyTracks() {
  std::vector<TMidiTrackBytes> tracks(300);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (i % 50 == 0) tracks[i].TrackName(0, "Part " + std::to_string(i));
    tracks[i].NoteOn(At(static_cast<int>(i % 32)), 9, 35 + static_cast<int>(i % 12), 64);
  }
  return MidiFileBytes(1, 480, tracks);
}

std::string Division(int division) {
  TMidiTrackBytes t;
  t.TimeSignature(0, 3, 2);
  for (int s = 0; s < 24; s += 3)
    t.NoteOn(static_cast<std::uint32_t>(s * division / 4), 9, s % 2 == 0 ? 36 : 42, 100);
  return MidiFileBytes(0, division, {t});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT-FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  Write(out / "export-layout.mid", ExportLayout());
  Write(out / "sequencer-layout.mid", SequencerLayout());
  Write(out / "crowded.mid", Crowded());
  Write(out / "melodic.mid", Melodic());
  for (std::size_t bytes = 1; bytes <= 4; ++bytes)
    Write(out / ("long-meta-" + std::to_string(bytes) + ".mid"), LongMeta(bytes));
  Write(out / "running-status.mid", RunningStatus());
  Write(out / "many-tracks.mid", ManyTracks());
  for (int division : {1, 97, 32767})
    Write(out / ("division-" + std::to_string(division) + ".mid"), Division(division));
  return 0;
}
