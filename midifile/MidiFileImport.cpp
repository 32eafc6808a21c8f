#include "midifile/MidiFileImport.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "midi/DrumNoteNames.h"
#include "midifile/MidiFileScan.h"
#include "midifile/Smf.h"
#include "styles/ErrorText.h"
#include "styles/Presets.h"
#include "styles/RecordFile.h"

namespace {

constexpr int kPercussionChannel = 9;
constexpr int kMaxVelocity = 127;
constexpr int kMaxTrackVolume = 9;

// libsmf reports through GLib's log; what it says while a file loads becomes
// the reason instead of a line on standard error.
thread_local std::string* SmfLog = nullptr;

void KeepSmfLog(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  if (SmfLog != nullptr && SmfLog->empty() && message != nullptr) *SmfLog = message;
}

smf_t* LoadSmf(const std::string& clean, std::string& log) {
  static std::once_flag routed;
  std::call_once(routed, [] {
    g_log_set_handler(
        "libsmf",
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        KeepSmfLog, nullptr);
  });
  SmfLog = &log;
  smf_t* smf = smf_load_from_memory(clean.data(), static_cast<int>(clean.size()));
  SmfLog = nullptr;
  return smf;
}

struct TNoteOn {
  int Tick;
  int Channel;
  int Note;
  int Velocity;
  int Step = 0;
};

// What the import reads from the file's events.
struct TFileContent {
  std::vector<TNoteOn> Notes;  // in time order; at one time, in file order
  std::optional<std::string> TrackName;
  int TimeSignatureTick = -1;
  int Numerator = 0;
  int Denominator = 0;  // as a power of two
};

// The data of a meta event: its bytes after type and length.
std::string_view MetaData(const smf_event_t& event) {
  const auto* buffer = event.midi_buffer;
  const int size = event.midi_buffer_length;
  int at = 2;
  while (at < size && (buffer[at] & 0x80) != 0) ++at;
  ++at;
  if (at > size) return {};
  return {reinterpret_cast<const char*>(buffer + at), static_cast<std::size_t>(size - at)};
}

TFileContent ReadContent(const smf_t& smf) {
  TFileContent content;
  for (int t = 1; t <= smf.number_of_tracks; ++t) {
    const smf_track_t* track = smf_get_track_by_number(&smf, t);
    if (track == nullptr) continue;
    for (int i = 1; i <= track->number_of_events; ++i) {
      const smf_event_t* event = smf_track_get_event_by_number(track, i);
      if (event == nullptr || event->midi_buffer_length < 1) continue;
      const unsigned char* b = event->midi_buffer;
      const int size = event->midi_buffer_length;
      if (b[0] == 0xFF && size >= 2) {
        const std::string_view data = MetaData(*event);
        if (b[1] == 0x03 && !content.TrackName) content.TrackName = std::string(data);
        if (b[1] == 0x58 && data.size() == 4 &&
            (content.TimeSignatureTick < 0 || event->time_pulses < content.TimeSignatureTick)) {
          content.TimeSignatureTick = event->time_pulses;
          content.Numerator = static_cast<unsigned char>(data[0]);
          content.Denominator = static_cast<unsigned char>(data[1]);
        }
      } else if ((b[0] & 0xF0) == 0x90 && size == 3 && b[2] > 0) {
        content.Notes.push_back({event->time_pulses, b[0] & 0x0F, b[1], b[2]});
      }
    }
  }
  // Tracks were read one after the other: into time order, file order kept.
  std::stable_sort(content.Notes.begin(), content.Notes.end(),
                   [](const TNoteOn& a, const TNoteOn& b) { return a.Tick < b.Tick; });
  return content;
}

bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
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
  const std::string_view name = trackName ? Trimmed(*trackName) : std::string_view();
  if (name.empty()) return Utf8ToGbk(fallbackName);
  return Utf8ToGbk(IsUtf8(name) ? name : GbkToUtf8(name));
}

int BeatsOf(const TFileContent& content) {
  const bool quarters = content.Denominator == 2;
  if (content.TimeSignatureTick >= 0 && quarters && content.Numerator >= 2 &&
      content.Numerator <= 4)
    return content.Numerator;
  return 4;
}

// Mean velocity 0…127 onto the volume field's 0…9, to the nearest.
std::int8_t VolumeOf(std::int64_t velocitySum, std::int64_t count) {
  const std::int64_t volume =
      (2 * kMaxTrackVolume * velocitySum + kMaxVelocity * count) / (2 * kMaxVelocity * count);
  return static_cast<std::int8_t>(std::clamp<std::int64_t>(volume, 0, kMaxTrackVolume));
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
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : "，") + parts[i];
  return text + "。";
}

TMidiImportResult Refused(std::string reason) {
  TMidiImportResult result;
  result.Reason = std::move(reason);
  return result;
}

TMidiImportResult ToDrumStyle(const TFileContent& content, int division,
                              std::string_view fallbackName) {
  if (content.Notes.empty()) return Refused("MIDI文件中没有音符");
  TMidiImportResult result;

  const bool hasPercussion =
      std::any_of(content.Notes.begin(), content.Notes.end(),
                  [](const TNoteOn& n) { return n.Channel == kPercussionChannel; });
  std::vector<TNoteOn> notes;
  for (const TNoteOn& n : content.Notes) {
    if (hasPercussion && n.Channel != kPercussionChannel) continue;
    if (n.Note < kFirstListedDrumNote || n.Note > kLastListedDrumNote) {
      ++result.NotesOutOfRange;
      continue;
    }
    notes.push_back(n);
  }
  if (notes.empty()) return Refused("MIDI文件中没有打击乐器范围（13～84）内的音符");

  // On ticks alone: a sixteenth is a quarter of the division, whatever the tempo.
  const int beats = BeatsOf(content);
  const int barSteps = beats * 4;
  std::vector<TNoteOn> inTwoBars;
  for (TNoteOn n : notes) {
    n.Step = static_cast<int>((std::int64_t{n.Tick} * 4 + division / 2) / division);
    if (n.Step >= 2 * barSteps) {
      ++result.NotesBeyondTwoBars;
      continue;
    }
    inTwoBars.push_back(n);
  }
  if (inTwoBars.empty()) return Refused("MIDI文件的前两小节中没有音符");

  // The drums by strokes, then by first stroke; the first eight become tracks.
  struct TDrum {
    int Note;
    int FirstUse;
    int Strokes = 0;
  };
  std::vector<TDrum> drums;
  for (int i = 0; i < static_cast<int>(inTwoBars.size()); ++i) {
    const int note = inTwoBars[i].Note;
    auto it =
        std::find_if(drums.begin(), drums.end(), [&](const TDrum& d) { return d.Note == note; });
    if (it == drums.end()) {
      drums.push_back(TDrum{note, i});
      it = std::prev(drums.end());
    }
    ++it->Strokes;
  }
  std::stable_sort(drums.begin(), drums.end(),
                   [](const TDrum& a, const TDrum& b) { return a.Strokes > b.Strokes; });
  for (std::size_t k = kDrumTrackCount; k < drums.size(); ++k)
    result.NotesBeyondTracks += drums[k].Strokes;
  if (drums.size() > kDrumTrackCount) drums.resize(kDrumTrackCount);
  std::sort(drums.begin(), drums.end(),
            [](const TDrum& a, const TDrum& b) { return a.FirstUse < b.FirstUse; });

  TDrumStyleType& d = result.DrumStyle;
  d = BlankStyle().Main.Percuss;
  d.Name.Assign(DescriptionGbk(content.TrackName, fallbackName));
  d.Beats = static_cast<std::int8_t>(beats);
  d.TwoBars = 0;
  for (int t = 0; t < static_cast<int>(drums.size()); ++t) {
    TPercussTrackType& track = d.Tracks[t];
    track = TPercussTrackType{};
    track.Enabled = 1;
    track.Note = static_cast<std::int8_t>(drums[t].Note);
    std::int64_t velocitySum = 0, count = 0;
    for (const TNoteOn& n : inTwoBars) {
      if (n.Note != drums[t].Note) continue;
      velocitySum += n.Velocity;
      ++count;
      track.Play[n.Step] = 1;
      track.Stop[n.Step] = 1;
      if (n.Step >= barSteps) d.TwoBars = 1;
    }
    track.Volume = VolumeOf(velocitySum, count);
  }
  result.Dropped = DroppedText(result);
  return result;
}

}  // namespace

TMidiImportResult ImportMidiBytes(std::string_view bytes, std::string_view fallbackName) {
  const TMidiFileScan scan = ScanMidiFile(bytes);
  if (!scan.Reason.empty()) return Refused(scan.Reason);
  std::string log;
  const TSmfPointer smf(LoadSmf(scan.Clean, log));
  if (!smf)
    return Refused("MIDI文件无法读取：" + (log.empty() ? std::string("libsmf未说明原因") : log));
  return ToDrumStyle(ReadContent(*smf), smf->ppqn, fallbackName);
}

TMidiImportResult ImportMidiFile(const std::filesystem::path& file) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return Refused("无法读取文件：" + ErrorText(ec.value()));
  // Refused by size before a large file is read whole.
  if (const std::string tooLarge = MidiFileSizeReason(size); !tooLarge.empty())
    return Refused(tooLarge);
  std::string bytes;
  if (const std::string reason = ReadWholeFile(file, bytes); !reason.empty())
    return Refused("无法读取文件：" + reason);
  return ImportMidiBytes(bytes, file.stem().string());
}
