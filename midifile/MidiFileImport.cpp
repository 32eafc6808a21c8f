/*
 * Turns a MIDI file into a drum style: up to kDrumTrackCount tracks on a grid of sixteenths
 * spanning two bars. The scanned notes are kept to channel index 9 when any note uses it, and to
 * the listed drum range. They are quantized from ticks to steps, then grouped by note. The
 * most-struck drums become tracks, ordered by first use, each with a volume derived from its
 * velocities. A refusal returns a result with only Reason set; the counts of dropped notes are
 * turned into the Dropped text.
 */
#include "midifile/MidiFileImport.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "midi/DrumNoteNames.h"
#include "midifile/MidiFileScan.h"
#include "styles/ErrorText.h"
#include "styles/Presets.h"
#include "styles/RecordFile.h"
#include "styles/VelocityVolume.h"

namespace {

constexpr int kPercussionChannel = 9;

// A note-on placed on the grid of sixteenths.
struct TNoteOn {
  TMidiNoteOn Event;
  int Step = 0;
};

bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Only lead-byte lengths and continuation bytes are checked. For example, 0xE4 0xB8 0xAD gives
    // n = 3 with two 10xxxxxx bytes, while a lone 0x80 gives n = 0 and fails.
    const std::size_t n = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string_view Trimmed(std::string_view text) {
  // NUL counts as blank, so names padded with zero bytes trim to their text.
  auto blank = [](char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A track name in code page 936: names in UTF-8 (ours, and most of today's
// sequencers) are converted, anything else is taken as code page 936 already,
// as the Chinese sequencers write it. Bytes that are neither become "?", as
// the editor would store them once shown.
std::string DescriptionGbk(const std::optional<std::string>& trackName,
                           std::string_view fallbackName) {
  // An absent or all-blank track name falls back to the caller's name, usually the file stem.
  const std::string_view name = trackName ? Trimmed(*trackName) : std::string_view();
  if (name.empty()) return Utf8ToGbk(fallbackName);
  return Utf8ToGbk(IsUtf8(name) ? name : GbkToUtf8(name));
}

int BeatsOf(const std::optional<TMidiTimeSignature>& signature) {
  // Only quarter-note meters of 2 to 4 beats are kept; 6/8 (DenominatorPower 3) or 5/4 both give
  // 4.
  if (signature && signature->DenominatorPower == 2 && signature->Numerator >= 2 &&
      signature->Numerator <= 4)
    return signature->Numerator;
  return 4;
}

std::string DroppedText(const TMidiImportResult& r) {
  std::vector<std::string> parts;
  if (r.NotesOutOfRange > 0)
    parts.push_back(std::to_string(r.NotesOutOfRange) + "个音符不在打击乐器的范围（13～84）内");
  if (r.NotesBeyondTwoBars > 0)
    parts.push_back(std::to_string(r.NotesBeyondTwoBars) + "个音符超出两小节");
  if (r.NotesBeyondTracks > 0)
    parts.push_back(std::to_string(r.NotesBeyondTracks) + "个音符超出8件乐器的限制");
  if (parts.empty()) return {};
  std::string text = "导入时略去了：";
  // Parts are joined with a full-width comma, and the text is empty when nothing was dropped.
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : "，") + parts[i];
  return text + "。";
}

TMidiImportResult Refused(std::string reason) {
  TMidiImportResult result;
  result.Reason = std::move(reason);
  return result;
}

TMidiImportResult ToDrumStyle(const TMidiFileScan& content, std::string_view fallbackName) {
  if (content.Notes.empty()) return Refused("MIDI文件中没有音符");
  TMidiImportResult result;

  // When any note is on channel index 9, notes on other channels are skipped without being
  // counted; otherwise every channel is taken.
  const bool hasPercussion =
      std::any_of(content.Notes.begin(), content.Notes.end(),
                  [](const TMidiNoteOn& n) { return n.Channel == kPercussionChannel; });
  std::vector<TMidiNoteOn> notes;
  for (const TMidiNoteOn& n : content.Notes) {
    if (hasPercussion && n.Channel != kPercussionChannel) continue;
    if (n.Note < kFirstListedDrumNote || n.Note > kLastListedDrumNote) {
      ++result.NotesOutOfRange;
      continue;
    }
    notes.push_back(n);
  }
  if (notes.empty()) return Refused("MIDI文件中没有打击乐器范围（13～84）内的音符");

  // On ticks alone: a sixteenth is a quarter of the division, whatever the tempo.
  const int beats = BeatsOf(content.TimeSignature);
  const int barSteps = beats * 4;
  const auto division = static_cast<std::uint64_t>(content.Division);
  std::vector<TNoteOn> inTwoBars;
  for (const TMidiNoteOn& n : notes) {
    // The tick is rounded to the nearest sixteenth. With division 480 in 4/4, tick 3780 gives
    // (15120 + 240) / 480 = 32, which is at or past 2 × 16 and so is dropped, though it lies just
    // before the end of the second bar.
    const std::uint64_t step = (n.Tick * 4 + division / 2) / division;
    if (step >= static_cast<std::uint64_t>(2 * barSteps)) {
      ++result.NotesBeyondTwoBars;
      continue;
    }
    inTwoBars.push_back({n, static_cast<int>(step)});
  }
  if (inTwoBars.empty()) return Refused("MIDI文件的前两小节中没有音符");

  // The drums by strokes, then by first stroke; the first eight become tracks.
  struct TDrum {
    int Note;
    int FirstUse;
    int Strokes = 0;
  };
  std::vector<TDrum> drums;
  // FirstUse is the note's position in the scan's note list.
  for (int i = 0; i < static_cast<int>(inTwoBars.size()); ++i) {
    const int note = inTwoBars[i].Event.Note;
    auto it =
        std::find_if(drums.begin(), drums.end(), [&](const TDrum& d) { return d.Note == note; });
    if (it == drums.end()) {
      drums.push_back(TDrum{note, i});
      it = std::prev(drums.end());
    }
    ++it->Strokes;
  }
  // The sort is stable, so among drums with equal stroke counts the one used first stays ahead and
  // wins a tie for the last track.
  std::stable_sort(drums.begin(), drums.end(),
                   [](const TDrum& a, const TDrum& b) { return a.Strokes > b.Strokes; });
  // Every stroke of a drum beyond the track limit counts as a dropped note.
  for (std::size_t k = kDrumTrackCount; k < drums.size(); ++k)
    result.NotesBeyondTracks += drums[k].Strokes;
  if (drums.size() > kDrumTrackCount) drums.resize(kDrumTrackCount);
  // Each FirstUse is unique, so a plain sort gives a definite order of tracks.
  std::sort(drums.begin(), drums.end(),
            [](const TDrum& a, const TDrum& b) { return a.FirstUse < b.FirstUse; });

  TDrumStyleType& d = result.DrumStyle;
  // Starting from the blank style's percussion leaves the tracks past the last drum at their blank
  // defaults.
  d = BlankStyle().Main.Percuss;
  d.Name.Assign(DescriptionGbk(content.TrackName, fallbackName));
  d.Beats = static_cast<std::int8_t>(beats);
  // TwoBars becomes 1 only when some kept stroke lands in the second bar.
  d.TwoBars = 0;
  for (int t = 0; t < static_cast<int>(drums.size()); ++t) {
    TPercussTrackType& track = d.Tracks[t];
    track = TPercussTrackType{};
    track.Enabled = 1;
    track.Note = static_cast<std::int8_t>(drums[t].Note);
    std::int64_t velocitySum = 0, count = 0;
    for (const TNoteOn& n : inTwoBars) {
      if (n.Event.Note != drums[t].Note) continue;
      velocitySum += n.Event.Velocity;
      ++count;
      // Two strokes at one step set the same flags, but both velocities still enter the mean.
      track.Play[n.Step] = 1;
      track.Stop[n.Step] = 1;
      if (n.Step >= barSteps) d.TwoBars = 1;
    }
    // count is at least 1 here, because every kept drum has at least one stroke.
    track.Volume = VolumeOfVelocity(velocitySum, count);
  }
  result.Dropped = DroppedText(result);
  return result;
}

}  // namespace

TMidiImportResult ImportMidiBytes(std::string_view bytes, std::string_view fallbackName) {
  const TMidiFileScan scan = ScanMidiFile(bytes);
  if (!scan.Reason.empty()) return Refused(scan.Reason);
  return ToDrumStyle(scan, fallbackName);
}

TMidiImportResult ImportMidiFile(const std::filesystem::path& file) {
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing.
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return Refused("无法读取文件：" + ErrorText(ec.value()));
  // Refused by size before a large file is read whole.
  if (const std::string tooLarge = MidiFileSizeReason(size); !tooLarge.empty())
    return Refused(tooLarge);
  std::string bytes;
  if (const std::string reason = ReadWholeFile(file, bytes); !reason.empty())
    return Refused("无法读取文件：" + reason);
  // The stem serves as the fallback name; "groove.mid" gives "groove".
  return ImportMidiBytes(bytes, file.stem().string());
}
