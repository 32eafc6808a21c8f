// Reads its input as a list of choices and builds a valid Standard MIDI File
// from them: note-ons with and without running status, note-offs, other
// channel messages, meta events of every length encoding (also with padded
// lengths), track names, time signatures, system-exclusive and escape
// events, deltas of one to four bytes, many tracks, unknown chunks, bytes
// after an end of track. The reader must give back exactly the note-ons
// built, in time order, with the first track name; the import must take a
// file whose percussion channel strikes a listed drum at tick 0.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "midifile/MidiFileImport.h"
#include "midifile/MidiFileScan.h"
#include "tests/support/MidiFileBytes.h"

namespace {

class TChoices {
 public:
  TChoices(const std::uint8_t* data, std::size_t size) : Data(data), Size(size) {}
  bool Empty() const { return At >= Size; }
  int Byte() { return At < Size ? Data[At++] : 0; }
  int Below(int n) { return Byte() % n; }
  int Word() { return Byte() << 8 | Byte(); }

 private:
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t At = 0;
};

// A length as a variable-length quantity, padded with empty groups up to
// `bytes` when it is shorter (four bytes at most, as the format allows).
std::string Length(std::uint32_t value, int bytes) {
  std::string quantity = MidiQuantity(value);
  while (static_cast<int>(quantity.size()) < bytes)
    quantity.insert(quantity.begin(), static_cast<char>(0x80));
  return quantity;
}

// A length below `small` mostly, now and then of up to two bytes of choice
// while the budget lasts: the file stays far below the import's size limit.
std::uint32_t Take(TChoices& in, std::size_t& budget, int small) {
  std::size_t length = in.Below(4) == 0 ? static_cast<std::size_t>(in.Word()) : in.Below(small);
  length = std::min(length, budget);
  budget -= length;
  return static_cast<std::uint32_t>(length);
}

struct TBuilt {
  std::string Bytes;
  std::vector<TMidiNoteOn> Notes;  // in time order, tracks in order at one time
  std::optional<std::string> TrackName;
};

TBuilt Build(TChoices& in) {
  TBuilt built;
  const int format = in.Below(2);
  const int division = 1 + in.Word() % 0x7FFF;
  const int trackCount = format == 0 ? 1 + in.Below(2) : 1 + in.Below(24);
  std::string file = MidiHeader(format, trackCount, division);
  std::size_t budget = std::size_t{1} << 18;
  for (int track = 0; track < trackCount; ++track) {
    if (in.Below(8) == 0)
      file += MidiChunk("XFIH", std::string(static_cast<std::size_t>(in.Byte()), 'u'));
    std::string events;
    std::uint64_t tick = 0;
    int running = 0;  // the channel status a data byte continues, 0 before any
    const int count = in.Below(64);
    for (int e = 0; e < count && !in.Empty(); ++e) {
      // Deltas of one byte mostly, of up to four now and then.
      const std::uint32_t delta = in.Below(16) == 0 ? static_cast<std::uint32_t>(in.Word()) << 12
                                                    : static_cast<std::uint32_t>(in.Below(128));
      events += MidiQuantity(delta);
      tick += delta;
      const int kind = in.Below(10);
      const int channel = in.Below(3) == 0 ? in.Below(16) : 9;
      if (kind <= 2) {
        // A note-on, or with running status when the last channel status was one.
        const int note = in.Below(128);
        const int velocity = in.Below(4) == 0 ? 0 : 1 + in.Below(127);
        const bool asRunning = kind == 1 && (running & 0xF0) == 0x90;
        const int status = asRunning ? running : 0x90 | channel;
        if (!asRunning) events.push_back(static_cast<char>(status));
        events += {static_cast<char>(note), static_cast<char>(velocity)};
        running = status;
        if (velocity > 0) {
          built.Notes.push_back({tick, static_cast<std::uint8_t>(status & 0x0F),
                                 static_cast<std::uint8_t>(note),
                                 static_cast<std::uint8_t>(velocity)});
        }
      } else if (kind == 3) {
        // A note-off, key pressure, controller, program change, channel
        // pressure or pitch bend: none of them a note.
        static constexpr int kTypes[] = {0x80, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
        const int status = kTypes[in.Below(6)] | channel;
        const int type = status & 0xF0;
        running = status;
        events.push_back(static_cast<char>(status));
        events.push_back(static_cast<char>(in.Below(128)));
        if (type != 0xC0 && type != 0xD0) events.push_back(static_cast<char>(in.Below(128)));
      } else if (kind <= 6) {
        // Meta events: text of any length, the track name, a time signature.
        int type = kind == 4 ? in.Below(0x80) : kind == 5 ? 0x03 : 0x58;
        if (type == 0x2F) type = 0x01;
        const std::uint32_t length = Take(in, budget, 200);
        std::string data(length, static_cast<char>(in.Byte()));
        if (type == 0x58 && in.Below(2) == 0) data = {static_cast<char>(in.Below(8)), 2, 24, 8};
        events += {static_cast<char>(0xFF), static_cast<char>(type)};
        events += Length(static_cast<std::uint32_t>(data.size()), 1 + in.Below(4)) + data;
        if (type == 0x03 && !built.TrackName) built.TrackName = data;
      } else if (kind <= 8) {
        // A system-exclusive event or an escape; running status goes on after it.
        const std::uint32_t length = Take(in, budget, 64);
        events.push_back(static_cast<char>(kind == 7 ? 0xF0 : 0xF7));
        events +=
            Length(length, 1 + in.Below(4)) + std::string(length, static_cast<char>(in.Below(128)));
      } else {
        // Nothing but time: a meta event of no length.
        events += std::string("\xFF\x01\x00", 3);
      }
    }
    if (in.Below(2) == 0) {
      events += std::string("\x00\xFF\x2F\x00", 4);
      if (in.Below(4) == 0) events += std::string(static_cast<std::size_t>(in.Byte()), '\xF8');
    }
    file += MidiChunk("MTrk", events);
  }
  built.Bytes = file;
  std::stable_sort(built.Notes.begin(), built.Notes.end(),
                   [](const TMidiNoteOn& a, const TMidiNoteOn& b) { return a.Tick < b.Tick; });
  return built;
}

bool Same(const TMidiNoteOn& a, const TMidiNoteOn& b) {
  return a.Tick == b.Tick && a.Channel == b.Channel && a.Note == b.Note && a.Velocity == b.Velocity;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TChoices in(data, size);
  const TBuilt built = Build(in);
  const TMidiFileScan scan = ScanMidiFile(built.Bytes);
  if (!scan.Reason.empty()) std::abort();
  if (scan.Notes.size() != built.Notes.size() ||
      !std::equal(scan.Notes.begin(), scan.Notes.end(), built.Notes.begin(), Same) ||
      scan.TrackName != built.TrackName) {
    std::abort();
  }
  const TMidiImportResult r = ImportMidiBytes(built.Bytes, "fuzz");
  const bool drumAtStart =
      std::any_of(built.Notes.begin(), built.Notes.end(), [](const TMidiNoteOn& n) {
        return n.Tick == 0 && n.Channel == 9 && n.Note >= 13 && n.Note <= 84;
      });
  if (drumAtStart && !r.Ok()) std::abort();
  if (built.Notes.empty() && r.Reason != "MIDI文件中没有音符") std::abort();
  return 0;
}
