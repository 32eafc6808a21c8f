#include "cli/Commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>
#include <vector>

#include "cli/BankFile.h"
#include "cli/StyleJson.h"
#include "engine/DrumStyleMidiFile.h"
#include "engine/PlaybackRecording.h"
#include "engine/TestPlayStyle.h"
#include "midi/DrumNoteNames.h"
#include "midifile/MidiFileImport.h"
#include "styles/PatternText.h"
#include "styles/OutputFile.h"
#include "styles/RecordFile.h"
#include "styles/ShownText.h"
#include "synth/SoundFont.h"
#include "synth/SynthContext.h"
#include "synth/SynthRender.h"
#include "synth/WavFile.h"

namespace {

constexpr int kError = 2;

// Every error line escapes control characters: a message quotes file names
// and values from outside, which must not steer the terminal.
int Fail(const std::string& message) {
  std::cerr << "velmora-styles: " << EscapedText(message) << "\n";
  return kError;
}

// A file name as an error line quotes it.
std::string Named(const std::string& file) {
  return ShownText(file, kShownPathMax, TCut::Middle);
}

// Standard output refused what was written (a full disk, /dev/full, a
// closed pipe): the result is incomplete, so the command failed.
int StandardOutputFailed() {
  const int err = errno;
  return Fail(std::string("standard output: write failed") +
              (err != 0 ? std::string(": ") + std::strerror(err) : std::string()));
}

bool Load(const std::string& file, TBankFile& bank) {
  const std::string reason = ReadBankFile(file, bank);
  if (reason.empty()) return true;
  Fail(Named(file) + ": " + reason);
  return false;
}

// An output must never be one of the command's inputs (links and hard
// links followed); refused before anything is written.
bool CheckOutput(const std::string& out, const std::vector<std::filesystem::path>& inputs) {
  if (const std::filesystem::path* in = InputNamedBy(out, inputs)) {
    const std::string same = in->string() == out ? "" : " (the same file as " + in->string() + ")";
    Fail(out + ": is an input of this command" + same + "; not written over");
    return false;
  }
  return true;
}

bool Write(const std::string& out, const std::string& bytes) {
  const std::string reason = WriteWholeFile(out, bytes.data(), bytes.size());
  if (reason.empty()) return true;
  Fail(out + ": " + reason);
  return false;
}

// The steps the editor shows: none when the record claims more than fit.
int ShownSteps(const TDrumStyleType& d) {
  const int n = d.Beats * (d.TwoBars != 0 ? 8 : 4);
  return n < 0 || n > kMaxPatternSteps ? 0 : n;
}

bool TrackInUse(const TPercussTrackType& t, int steps) {
  if (t.Enabled == 0) return false;
  for (int s = 0; s < steps; ++s)
    if (t.Play[s] == 1) return true;
  return false;
}

std::string BarsText(bool twoBars) { return twoBars ? "two bars" : "one bar"; }

std::string TimeSignatureOf(int beats) { return kTimeSignatures[TimeSignatureItemOfBeats(beats)]; }

std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

bool SlotNumber(int number) {
  if (number >= 1 && number <= kDrumStyleCount) return true;
  Fail("drum style number " + std::to_string(number) + " is out of range 1.." +
       std::to_string(kDrumStyleCount));
  return false;
}

// ------------------------------------------------------------- diff

using TFlat = std::vector<std::pair<std::string, std::string>>;

// Leaves of a JSON value with readable paths: "track 3 volume". Lists of
// numbers and texts are one leaf each.
void Flatten(const TJson& j, const std::string& path, TFlat& out) {
  auto join = [&](const std::string& part) { return path.empty() ? part : path + " " + part; };
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.key() == "slot") continue;
      const TJson& v = it.value();
      if (it.key() == "tracks" && v.is_array()) {
        for (std::size_t t = 0; t < v.size(); ++t)
          Flatten(v[t], join("track " + std::to_string(t + 1)), out);
      } else {
        Flatten(v, join(it.key()), out);
      }
    }
    return;
  }
  out.emplace_back(path, j.dump());
}

// Differences of two flattened values, as "path: a -> b" lines.
std::vector<std::string> Differences(const TFlat& a, const TFlat& b) {
  std::vector<std::string> lines;
  auto find = [](const TFlat& flat, const std::string& path) -> const std::string* {
    for (const auto& [p, v] : flat)
      if (p == path) return &v;
    return nullptr;
  };
  const std::string none = "(none)";
  for (const auto& [path, value] : a) {
    const std::string* other = find(b, path);
    if (other == nullptr || *other != value)
      lines.push_back(path + ": " + value + " -> " + (other ? *other : none));
  }
  for (const auto& [path, value] : b)
    if (find(a, path) == nullptr) lines.push_back(path + ": " + none + " -> " + value);
  return lines;
}

// Drum style number as the editor shows it: name, time signature, length
// and one line per track.
void PrintDrumStyle(int number, const TDrumStyleType& d) {
  const int steps = ShownSteps(d);
  // Names are shown escaped wherever they go: `dump` is the exact form.
  std::cout << "Drum style " << number << ": " << EscapedText(d.Name.Utf8()) << "\n"
            << "Time signature " << TimeSignatureOf(d.Beats) << ", " << BarsText(d.TwoBars != 0)
            << ", " << steps << " steps\n";
  for (int t = 0; t < kDrumTrackCount; ++t) {
    const TPercussTrackType& track = d.Tracks[t];
    const bool listed = track.Note >= kFirstListedDrumNote && track.Note <= kLastListedDrumNote;
    const int volume = std::clamp<int>(track.Volume, 0, 9);
    const std::string text = GroupedPatternText(track, steps, d.Beats, d.TwoBars != 0);
    std::cout << (t + 1) << "  " << (track.Enabled != 0 ? "on " : "off") << "  " << volume << "  "
              << Pad(text.empty() ? "-" : text, 43) << "  "
              << (listed ? std::string(DrumNoteNames[static_cast<std::size_t>(track.Note)]) : "")
              << "\n";
  }
}

}  // namespace

int ListCommand(const std::string& file) {
  TBankFile bank;
  if (!Load(file, bank)) return kError;
  std::cout << "# " << BankKindName(bank.Kind) << "\n";
  for (int k = 0; k < kDrumStyleCount; ++k) {
    const TDrumStyleType& d = bank.DrumStyle(k);
    std::string name = d.Name.Utf8();
    int beats = d.Beats;
    bool twoBars = d.TwoBars != 0;
    if (bank.Kind == TBankKind::AccompStyles) {
      const TAccompStyleType& style =
          bank.Accomp->Groups[k / kStylesPerGroup].Styles[k % kStylesPerGroup];
      name = style.Name.Utf8();
      beats = style.BeatsPerBar;
      twoBars = style.Main.TwoBars != 0;
    }
    int inUse = 0;
    for (const TPercussTrackType& t : d.Tracks) inUse += TrackInUse(t, ShownSteps(d)) ? 1 : 0;
    std::cout << Pad(std::to_string(k + 1), 3) << "  " << Pad(TimeSignatureOf(beats), 4) << "  "
              << Pad(BarsText(twoBars), 8) << "  " << inUse << " track" << (inUse == 1 ? " " : "s")
              << "  " << EscapedText(name) << "\n";
  }
  return 0;
}

int ShowCommand(const std::string& file, int number) {
  TBankFile bank;
  if (!Load(file, bank) || !SlotNumber(number)) return kError;
  PrintDrumStyle(number, bank.DrumStyle(number - 1));
  return 0;
}

int DiffCommand(const std::string& a, const std::string& b) {
  TBankFile left, right;
  if (!Load(a, left) || !Load(b, right)) return kError;
  if (left.Kind != right.Kind) {
    return Fail("cannot compare a " + std::string(BankKindName(left.Kind)) + " with an " +
                BankKindName(right.Kind));
  }
  const TJson ja = BankToJson(left);
  const TJson jb = BankToJson(right);
  bool differ = false;
  // Everything outside the slots first (headers), then slot by slot.
  const char* slotsKey = left.Kind == TBankKind::DrumStyles ? "drumStyles" : "styles";
  TFlat fa, fb;
  for (auto it = ja.begin(); it != ja.end(); ++it)
    if (it.key() != slotsKey) Flatten(it.value(), it.key(), fa);
  for (auto it = jb.begin(); it != jb.end(); ++it)
    if (it.key() != slotsKey) Flatten(it.value(), it.key(), fb);
  for (const std::string& line : Differences(fa, fb)) {
    std::cout << EscapedText(line) << "\n";
    differ = true;
  }
  for (int k = 0; k < kDrumStyleCount; ++k) {
    TFlat sa, sb;
    Flatten(ja[slotsKey][static_cast<std::size_t>(k)], "", sa);
    Flatten(jb[slotsKey][static_cast<std::size_t>(k)], "", sb);
    const std::vector<std::string> lines = Differences(sa, sb);
    if (lines.empty()) continue;
    differ = true;
    std::cout << "slot " << (k + 1) << ":\n";
    for (const std::string& line : lines) std::cout << "  " << EscapedText(line) << "\n";
  }
  return differ ? 1 : 0;
}

int DumpCommand(const std::string& file, const std::string& out) {
  TBankFile bank;
  if (!Load(file, bank)) return kError;
  if (!out.empty() && !CheckOutput(out, {file})) return kError;
  const TJson json = BankToJson(bank);
  // The JSON must build back into this very file; say so when a field holds
  // what the builder refuses.
  try {
    const TBankFile back = BankFromJson(json);
    if (back.Size() != bank.Size() || std::memcmp(back.Data(), bank.Data(), bank.Size()) != 0)
      return Fail(file + ": the JSON form does not reproduce this file");
  } catch (const TJsonFormError& e) {
    std::cerr << "velmora-styles: warning: " << file << ": " << e.what()
              << " (build refuses this until it is corrected)\n";
  }
  const std::string text = json.dump(2) + "\n";
  if (out.empty()) {
    // A full disk or a closed pipe must not pass for a whole dump.
    std::cout << text << std::flush;
    return std::cout ? 0 : StandardOutputFailed();
  }
  return Write(out, text) ? 0 : kError;
}

int BuildCommand(const std::string& json, const std::string& out) {
  if (!CheckOutput(out, {json})) return kError;
  std::ifstream in(json, std::ios::binary);
  if (!in) return Fail(json + ": cannot be read");
  try {
    TJsonNumberTexts numbers;
    const TJson parsed = ParseBankJson(in, &numbers);
    const TBankFile bank = BankFromJson(parsed, &numbers);
    const std::string bytes(static_cast<const char*>(bank.Data()), bank.Size());
    return Write(out, bytes) ? 0 : kError;
  } catch (const TJsonFormError& e) {
    return Fail(Named(json) + ": " + e.what());
  }
}

namespace {

bool CheckPlayOptions(const TPlayOptions& options) {
  // Echoed as the user typed them.
  if (!(options.Tempo >= 30 && options.Tempo <= 240)) {
    Fail("tempo " + ShownText(options.TempoText.empty() ? std::to_string(options.Tempo)
                                                          : options.TempoText) +
         " is out of range 30..240");
    return false;
  }
  if (options.Repeat < 1 || options.Repeat > 10000) {
    Fail("repeat " + ShownText(options.RepeatText.empty() ? std::to_string(options.Repeat)
                                                            : options.RepeatText) +
         " is out of range 1..10000");
    return false;
  }
  return true;
}

// The drum style of slot number of file, which plays something, or an error
// already reported.
bool PlayableDrumStyle(const std::string& file, int number, const std::string& out,
                       const TPlayOptions& options, TDrumStyleType& drumStyle) {
  TBankFile bank;
  if (!Load(file, bank) || !SlotNumber(number) || !CheckPlayOptions(options) ||
      !CheckOutput(out, {file}))
    return false;
  drumStyle = bank.DrumStyle(number - 1);
  if (DrumStyleAsEdited(drumStyle).Beats == 0) {
    Fail("drum style " + std::to_string(number) + " plays nothing: its time signature is " +
         TimeSignatureOf(drumStyle.Beats) + " as the editor shows it");
    return false;
  }
  return true;
}

}  // namespace

int ExportMidiCommand(const std::string& file, int number, const std::string& out,
                      const TPlayOptions& options) {
  TDrumStyleType drumStyle;
  if (!PlayableDrumStyle(file, number, out, options, drumStyle)) return kError;
  const std::string reason = WriteDrumStyleMidiFile(drumStyle, options.Tempo, options.Repeat, out);
  if (!reason.empty()) return Fail(out + ": " + reason);
  return 0;
}

int RenderCommand(const std::string& file, int number, const std::string& out,
                  const TPlayOptions& options, const std::string& soundFont) {
  TDrumStyleType drumStyle;
  if (!PlayableDrumStyle(file, number, out, options, drumStyle)) return kError;
  // The sound font played is an input too, the system's default included.
  const std::string font = soundFont.empty() ? FindSoundFont(DefaultSoundFontPaths()) : soundFont;
  if (!CheckOutput(out, {file, font})) return kError;
  // The length is known from one pass: a file the format cannot describe is
  // refused before any audio is made.
  TPlaybackRecorder player;
  const TTimedPlaybackType pass = player.Play(drumStyle, options.Tempo, 1);
  const std::int64_t endMs = std::int64_t{pass.StepCount} * options.Repeat * pass.StepInterval;
  const std::int64_t frames = RenderFrameOf(endMs + kRenderTailMs, kExactRenderRate);
  const std::uint64_t dataBytes = WavDataBytes(static_cast<std::uint64_t>(frames), 2);
  if (dataBytes > kMaxWavDataBytes) {
    return Fail(out + ": the render needs " + std::to_string(dataBytes) +
                " bytes of audio (" + std::to_string((dataBytes + (1 << 20) - 1) >> 20) +
                " MiB); a WAV file holds at most " + std::to_string(kMaxWavDataBytes) +
                " (fewer --repeat or a faster --tempo)");
  }
  const TTimedPlaybackType playback = player.Play(drumStyle, options.Tempo, options.Repeat);
  TSynthContext synth;
  TSynthRender render(synth, soundFont);
  if (!render.Error().empty()) return Fail(render.Error());
  // Streamed: the header first (the length is known), then a block at a
  // time, so a long render takes the memory of one block.
  TOutputFile wav;
  std::string reason = wav.Open(out);
  if (reason.empty()) {
    const std::string header =
        WavFileHeader(static_cast<std::uint64_t>(render.FrameOf(playback.EndTime + kRenderTailMs)),
                      2, render.SampleRate());
    reason = wav.Write(header.data(), header.size());
  }
  std::string bytes;
  if (reason.empty()) {
    render.RenderBlocks(playback.Messages, playback.EndTime, kRenderTailMs,
                        [&](const std::int16_t* interleaved, std::int64_t count) {
                          bytes.clear();
                          AppendWavSamples(bytes, interleaved, static_cast<std::size_t>(count) * 2);
                          reason = wav.Write(bytes.data(), bytes.size());
                          return reason.empty();
                        });
  }
  if (reason.empty()) reason = wav.Commit();
  if (!reason.empty()) return Fail(out + ": " + reason);
  return 0;
}

int ImportMidiCommand(const std::string& midi, const std::string& file, int number) {
  TBankFile bank;
  if (!Load(file, bank) || !SlotNumber(number)) return kError;
  if (bank.Kind != TBankKind::DrumStyles)
    return Fail(file + ": is an AccompStyles.cfg; import-midi writes into a DrumStyles.cfg");
  if (!CheckOutput(file, {midi})) return kError;  // the bank itself is written in place, by design
  const TMidiImportResult imported = ImportMidiFile(midi);
  if (!imported.Ok()) return Fail(midi + ": " + imported.Reason);
  // Only the slot's bytes change, through the same safe path as every save.
  const std::string reason = PatchFile(file, DrumStyleFileOffset(number - 1), &imported.DrumStyle,
                                       sizeof imported.DrumStyle);
  if (!reason.empty()) return Fail(file + ": " + reason);
  PrintDrumStyle(number, imported.DrumStyle);
  if (!imported.Dropped.empty()) std::cout << imported.Dropped << "\n";
  return 0;
}

int FinishStandardOutput(int status) {
  errno = 0;
  std::cout.flush();
  const bool flushed = std::fflush(stdout) == 0;
  if (std::cout && flushed && !std::ferror(stdout)) return status;
  // A command that failed has said why already; whatever it printed is moot.
  if (status == kError) return status;
  return StandardOutputFailed();
}
