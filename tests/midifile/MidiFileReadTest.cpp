// The reader under the MIDI import on the shapes valid files take (long meta
// events, running status, many tracks, odd divisions, escapes) and on the
// ways a file is damaged: every valid file gives its notes, every damaged one
// its reason. The large files are here for what they import; their times are
// bench/midi_file_harness's to print.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midifile/MidiFileImport.h"
#include "midifile/MidiFileScan.h"
#include "styles/PatternText.h"
#include "tests/support/MidiFileBytes.h"

namespace {

constexpr int kDivision = 480;
constexpr int kStep = kDivision / 4;

std::string Text(const TDrumStyleType& d, int track) {
  return StepsToPatternText(d.Tracks[track], d.Beats * (d.TwoBars ? 8 : 4));
}

std::string Track(const std::string& events) { return MidiChunk("MTrk", events); }

// Kick on steps 0 and 8, snare on step 4, after what `before` holds.
TMidiTrackBytes Groove(TMidiTrackBytes before = {}, int division = kDivision) {
  const auto step = static_cast<std::uint32_t>(division / 4);
  return before.NoteOn(0, 9, 36, 100).NoteOn(4 * step, 9, 38, 100).NoteOn(8 * step, 9, 36, 100);
}

constexpr const char* kKick = "X--- ---- X--- ----";
constexpr const char* kSnare = "---- X--- ---- ----";

struct TGoodFile {
  const char* Name;
  std::string Bytes;
  std::string Description;                          // UTF-8
  std::vector<std::pair<int, std::string>> Tracks;  // note and pattern of each enabled track
};

std::vector<TGoodFile> GoodFiles() {
  const std::vector<std::pair<int, std::string>> groove = {{36, kKick}, {38, kSnare}};
  std::vector<TGoodFile> files;
  // Track names whose length takes one, two, three and four bytes.
  for (std::size_t length : {0u, 1u, 127u, 128u, 160u, 300u, 16383u, 16384u, 2097152u}) {
    TMidiTrackBytes named;
    named.TrackName(0, std::string(length, 'n'));
    files.push_back({"track name", MidiFileBytes(0, kDivision, {Groove(named)}),
                     length == 0 ? "fallback" : std::string(std::min<std::size_t>(length, 64), 'n'),
                     groove});
  }
  for (std::size_t length : {127u, 128u, 300u, 70000u}) {
    TMidiTrackBytes longMeta;
    longMeta.Meta(0, 0x01, std::string(length, 't')).Meta(0, 0x7F, std::string(length, '\x01'));
    longMeta.SysEx(0, 0xF0, std::string(length, '\x11') + "\xF7");
    longMeta.SysEx(0, 0xF7, std::string(length, '\x12'));
    files.push_back({"long text, sequencer, system-exclusive and escape events",
                     MidiFileBytes(0, kDivision, {Groove(longMeta)}), "fallback", groove});
  }
  for (int division : {1, 4, 96, 97, 383, 32767}) {
    TMidiTrackBytes track;
    const auto step = [division](int s) { return static_cast<std::uint32_t>(s * division / 4); };
    track.NoteOn(step(0), 9, 36, 100).NoteOn(step(4), 9, 38, 100).NoteOn(step(8), 9, 36, 100);
    files.push_back({"odd division", MidiFileBytes(0, division, {track}), "fallback", groove});
  }
  {
    // Running status: a note-on of velocity 0 as the note-off, across a
    // meta event and an escape, then a note-off status of its own.
    TMidiTrackBytes t;
    t.NoteOn(0, 9, 36, 100).Running(30, 36, 0).Meta(60, 0x01, "x").Running(4 * kStep, 38, 100);
    t.SysEx(4 * kStep, 0xF7, "\x01").Running(4 * kStep + 30, 38, 0).NoteOff(5 * kStep, 9, 38);
    t.Running(6 * kStep, 36, 64).Raw(8 * kStep, "\x99\x24\x64");
    files.push_back({"running status", MidiFileBytes(0, kDivision, {t}), "fallback", groove});
  }
  {
    // Format 0 holding several tracks, each without its end of track.
    TMidiTrackBytes kick, snare;
    kick.NoteOn(0, 9, 36, 100).NoteOn(8 * kStep, 9, 36, 100);
    snare.TrackName(0, "Snare").NoteOn(4 * kStep, 9, 38, 100);
    files.push_back(
        {"format 0, two tracks", MidiFileBytes(0, kDivision, {kick, snare}), "Snare", groove});
  }
  {
    // What follows an end of track inside its chunk, and after the last
    // track, is not read.
    TMidiTrackBytes t = Groove();
    t.EndOfTrack(8 * kStep).Raw(8 * kStep, "\xF8\xF8\xF8");
    files.push_back({"bytes after the end of track and after the tracks",
                     MidiFileBytes(1, kDivision, {t}) + "trailing", "fallback", groove});
  }
  {
    // Deltas of four bytes: the notes far past two bars are counted, not read.
    TMidiTrackBytes t = Groove();
    t.NoteOn(8 * kStep + 0x0FFFFFFF, 9, 40, 100).NoteOn(8 * kStep + 2u * 0x0FFFFFFF, 9, 40, 100);
    files.push_back({"four-byte deltas", MidiFileBytes(0, kDivision, {t}), "fallback", groove});
  }
  {
    // Chunks of unknown kinds before, between and after the tracks.
    TMidiTrackBytes kick, snare;
    kick.NoteOn(0, 9, 36, 100).NoteOn(8 * kStep, 9, 36, 100);
    snare.NoteOn(4 * kStep, 9, 38, 100);
    files.push_back({"unknown chunks",
                     MidiHeader(1, 2, kDivision) + MidiChunk("XFIH", "abc") + Track(kick.Events()) +
                         MidiChunk("XFKM", std::string(300, 'k')) + Track(snare.Events()) +
                         MidiChunk("XFKM", ""),
                     "fallback", groove});
  }
  {
    // Only the first track name counts, even an empty one.
    TMidiTrackBytes first, second;
    first.TrackName(0, "").TrackName(0, "Later");
    second.TrackName(0, "Other");
    files.push_back({"first track name empty", MidiFileBytes(1, kDivision, {first, Groove(second)}),
                     "fallback", groove});
  }
  return files;
}

TEST(MidiFileRead, EveryValidFileImportsItsNotes) {
  for (const TGoodFile& good : GoodFiles()) {
    SCOPED_TRACE(std::string(good.Name) + ", " + std::to_string(good.Bytes.size()) + " bytes");
    const TMidiImportResult r = ImportMidiBytes(good.Bytes, "fallback");
    ASSERT_TRUE(r.Ok()) << r.Reason;
    EXPECT_EQ(r.DrumStyle.Name.Utf8(), good.Description);
    for (std::size_t t = 0; t < kDrumTrackCount; ++t) {
      if (t >= good.Tracks.size()) {
        EXPECT_EQ(r.DrumStyle.Tracks[t].Enabled, 0) << t;
        continue;
      }
      EXPECT_EQ(r.DrumStyle.Tracks[t].Enabled, 1) << t;
      EXPECT_EQ(r.DrumStyle.Tracks[t].Note, good.Tracks[t].first) << t;
      EXPECT_EQ(Text(r.DrumStyle, static_cast<int>(t)), good.Tracks[t].second) << t;
    }
  }
}

struct TBadFile {
  const char* Name;
  std::string Bytes;
  std::string Reason;
};

std::vector<TBadFile> BadFiles() {
  const std::string header = MidiHeader(0, 1, kDivision);
  const std::string note = TMidiTrackBytes().NoteOn(0, 9, 36, 100).Events();
  const std::string tooLarge =
      MidiFileBytes(0, kDivision, {Groove()}) + std::string(kMaxMidiFileSize, '\0');
  // Offsets count from the file's start: the first event is at 22.
  return {
      {"a meta length of five bytes",
       header + Track(note + std::string("\x00\xFF\x03\x81\x81\x81\x81\x01n", 9)),
       "MIDI文件已损坏：第1轨第33字节处的事件无法读取"},
      {"a two-byte meta length past the track",
       header +
           Track(TMidiTrackBytes().TrackName(0, std::string(200, 'n')).Events().substr(0, 100)),
       "MIDI文件已损坏：第1轨第27字节处的事件无法读取"},
      {"a system-exclusive length past the track",
       header + Track(note + std::string("\x00\xF0\x82\x00\x01\x02", 6)),
       "MIDI文件已损坏：第1轨第30字节处的事件无法读取"},
      {"an escape without its length", header + Track(note + std::string("\x00\xF7", 2)),
       "MIDI文件已损坏：第1轨第28字节处的事件无法读取"},
      {"a meta event without its type", header + Track(note + std::string("\x00\xFF", 2)),
       "MIDI文件已损坏：第1轨第28字节处的事件无法读取"},
      {"a delta time and no event", header + Track(note + std::string("\x81\x00", 2)),
       "MIDI文件已损坏：第1轨第28字节处的事件无法读取"},
      {"running status after a system-exclusive event with no channel status before it",
       header + Track(std::string("\x00\xF0\x01\xF7\x00\x24\x64", 7)),
       "MIDI文件已损坏：第1轨第27字节处的事件无法读取"},
      {"a song position pointer", header + Track(note + std::string("\x00\xF2\x00\x00", 4)),
       "MIDI文件已损坏：第1轨第28字节处的事件无法读取"},
      {"a program change cut", header + Track(note + std::string("\x00\xC9", 2)),
       "MIDI文件已损坏：第1轨第28字节处的事件无法读取"},
      {"the second track damaged",
       MidiHeader(1, 2, kDivision) + Track(note) + Track(std::string("\x00\x24\x64", 3)),
       "MIDI文件已损坏：第2轨第35字节处的事件无法读取"},
      {"an unknown chunk longer than the file",
       MidiHeader(0, 1, kDivision) + MidiChunk("XFIH", "abc", 100) + Track(note),
       "MIDI文件不完整：第1轨中途结束"},
      {"an unknown chunk where the second track should be",
       MidiHeader(1, 2, kDivision) + Track(note) + MidiChunk("XFIH", "abc"),
       "MIDI文件不完整：缺少第2轨"},
      {"a header length of five",
       MidiChunk("MThd", std::string("\x00\x00\x00\x01\x01", 5)) + std::string(9, '\0'),
       "MIDI文件已损坏：文件头长度错误"},
      {"format 3", MidiHeader(3, 1, kDivision) + Track(note), "MIDI文件已损坏：未知的格式3"},
      {"past the size limit", tooLarge,
       "文件过大（" + std::to_string(tooLarge.size()) + "字节），不是鼓点的MIDI文件"},
  };
}

TEST(MidiFileRead, EveryDamagedFileIsRefusedWithItsReason) {
  for (const TBadFile& bad : BadFiles()) {
    SCOPED_TRACE(bad.Name);
    const TMidiImportResult r = ImportMidiBytes(bad.Bytes, "fallback");
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.Reason, bad.Reason);
  }
}

TEST(MidiFileRead, NotesOfTracksMergeInTimeKeepingTrackOrderAtOneTime) {
  TMidiTrackBytes late, early, same;
  late.NoteOn(5, 9, 40, 1).NoteOn(9, 9, 41, 2);
  early.TrackName(0, "Second").NoteOn(0, 9, 42, 3).NoteOn(5, 9, 43, 4).NoteOn(9, 9, 44, 0);
  same.NoteOn(5, 9, 45, 5);
  const TMidiFileScan scan = ScanMidiFile(MidiFileBytes(1, 97, {late, early, same}));
  ASSERT_EQ(scan.Reason, "");
  EXPECT_EQ(scan.Division, 97);
  ASSERT_TRUE(scan.TrackName);
  EXPECT_EQ(*scan.TrackName, "Second");
  EXPECT_FALSE(scan.TimeSignature);
  std::vector<std::vector<int>> notes;
  for (const TMidiNoteOn& n : scan.Notes)
    notes.push_back({static_cast<int>(n.Tick), n.Channel, n.Note, n.Velocity});
  const std::vector<std::vector<int>> expected = {
      {0, 9, 42, 3}, {5, 9, 40, 1}, {5, 9, 43, 4}, {5, 9, 45, 5}, {9, 9, 41, 2}};
  EXPECT_EQ(notes, expected);
}

TEST(MidiFileRead, ManySmallTracks) {
  // 65,535 tracks, the most a header can count, one stroke each: drum
  // 36 + i % 8 on step i % 32.
  std::vector<TMidiTrackBytes> tracks(65535);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    tracks[i].NoteOn(static_cast<std::uint32_t>(i % 32 * kStep), 9, 36 + static_cast<int>(i % 8),
                     100);
  }
  const TMidiImportResult r = ImportMidiBytes(MidiFileBytes(1, kDivision, tracks), "many");
  ASSERT_TRUE(r.Ok()) << r.Reason;
  EXPECT_EQ(r.DrumStyle.TwoBars, 1);
  for (int t = 0; t < kDrumTrackCount; ++t) {
    EXPECT_EQ(r.DrumStyle.Tracks[t].Note, 36 + t);
    std::string expected(32, '-');
    for (int s = t; s < 32; s += 8) expected[static_cast<std::size_t>(s)] = 'X';
    std::string text = Text(r.DrumStyle, t);
    std::erase_if(text, [](char c) { return c == ' ' || c == '|'; });
    EXPECT_EQ(text, expected) << t;
  }
  EXPECT_EQ(r.Dropped, "");
}

TEST(MidiFileRead, ManyNotesAtOneTick) {
  // 200,000 note-ons at tick 0 over ten drums: 20,000 strokes each, the
  // last two drums left out.
  TMidiTrackBytes track;
  for (int i = 0; i < 200000; ++i) track.NoteOn(0, 9, 36 + i % 10, 1 + i % 127);
  const TMidiImportResult r = ImportMidiBytes(MidiFileBytes(0, kDivision, {track}), "many");
  ASSERT_TRUE(r.Ok()) << r.Reason;
  for (int t = 0; t < kDrumTrackCount; ++t) {
    EXPECT_EQ(r.DrumStyle.Tracks[t].Note, 36 + t);
    EXPECT_EQ(Text(r.DrumStyle, t), "X--- ---- ---- ----");
  }
  EXPECT_EQ(r.NotesBeyondTracks, 40000);
}

}  // namespace
