// The MIDI import on files written byte by byte: what is refused and why,
// the grid of sixteenths, the choice of tracks and their volumes, the time
// signature, the second bar, the description and what is dropped.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "midifile/MidiFileImport.h"
#include "styles/Gbk.h"
#include "styles/PatternText.h"
#include "tests/support/MidiFileBytes.h"

namespace {

// Ticks per quarter note for most files here; a sixteenth step is then 480 / 4 = 120 ticks.
constexpr int kDivision = 480;
constexpr int kStep = kDivision / 4;

// Renders a track over the pattern's length, which is 4 sixteenths per beat and doubled for two
// bars. For example, 3 beats over two bars give 3 × 8 = 24 steps.
std::string Text(const TDrumStyleType& d, int track) {
  return StepsToPatternText(d.Tracks[track], d.Beats * (d.TwoBars ? 8 : 4));
}

// Counts every slot in d.Tracks whose Enabled flag is non-zero. Disabled slots after the imported
// drums are not counted.
int EnabledTracks(const TDrumStyleType& d) {
  int n = 0;
  for (const TPercussTrackType& t : d.Tracks) n += t.Enabled != 0 ? 1 : 0;
  return n;
}

// One format 0 track on the percussion channel: note n at step s for each
// (s, n), at full velocity.
std::string Steps(std::vector<std::pair<int, int>> hits, int division = kDivision) {
  // Puts hits in time order by step alone. The stable sort keeps hits at one step in the order
  // given, and tests that rank drums by first use rely on that order.
  std::stable_sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.first < b.first; });
  // With the default division of 480, step 4 becomes 4 × 480 / 4 = 480 ticks. The multiply comes
  // before the integer divide, so odd divisions still land near the step.
  TMidiTrackBytes track;
  for (const auto& [step, note] : hits)
    track.NoteOn(static_cast<std::uint32_t>(step * division / 4), 9, note, 127);
  return MidiFileBytes(0, division, {track});
}

// ------------------------------------------------------------------ refused

struct TBadFile {
  // Label shown by SCOPED_TRACE when a case fails.
  const char* Name;
  std::string Bytes;
  // Only a part of the expected reason; the test checks that the reason contains it, not that it
  // matches exactly.
  const char* ReasonHas;
};

// Builds the refused cases. `good` is a valid one-note format 0 file, and the cases that cut it
// short are sliced from it.
std::vector<TBadFile> BadFiles() {
  // One note-on on channel 9 at tick 0, then an end of track one step later.
  const std::string note = TMidiTrackBytes().NoteOn(0, 9, 36, 100).EndOfTrack(kStep).Events();
  const std::string good = MidiHeader(0, 1, kDivision) + MidiChunk("MTrk", note);
  // The cases, in order: not MIDI at all; truncated header or tracks; malformed events; format 2
  // or SMPTE timing; a zero division; and files with no usable note. In the last case, notes 12,
  // 85 and 0 all fall outside 13…84. Steps 32 and 40 under the default 4 beats lie past the 32
  // steps of two bars.
  return {
      {"empty", "", "不是MIDI文件"},
      {"a WAV file", "RIFF\x24\x00\x00\x00WAVEfmt ", "不是MIDI文件"},
      {"text that starts like one", "MTrk nothing here", "不是MIDI文件"},
      {"header cut", good.substr(0, 10), "不完整"},
      {"header without its track", MidiHeader(0, 1, kDivision), "不完整"},
      {"track cut", good.substr(0, good.size() - 3), "第1轨中途结束"},
      {"second track missing", MidiHeader(1, 2, kDivision) + MidiChunk("MTrk", note), "第2轨"},
      {"event cut inside its track",
       MidiHeader(0, 1, kDivision) + MidiChunk("MTrk", std::string("\x00\x99\x24", 3)), "已损坏"},
      {"data byte without a status",
       MidiHeader(0, 1, kDivision) +
           MidiChunk("MTrk", TMidiTrackBytes().Running(0, 36, 100).Events()),
       "已损坏"},
      {"data byte with its top bit set",
       MidiHeader(0, 1, kDivision) +
           MidiChunk("MTrk", TMidiTrackBytes().NoteOn(0, 9, 36, 0xE4).Events()),
       "已损坏"},
      {"delta time of five bytes",
       MidiHeader(0, 1, kDivision) + MidiChunk("MTrk", "\x8F\x8F\x8F\x8F\x0F\x99\x24\x64"),
       "已损坏"},
      {"real-time byte in a track",
       MidiHeader(0, 1, kDivision) +
           MidiChunk("MTrk", TMidiTrackBytes().Raw(0, "\xF8").NoteOn(0, 9, 36, 100).Events()),
       "已损坏"},
      {"meta event longer than its track",
       MidiHeader(0, 1, kDivision) + MidiChunk("MTrk", TMidiTrackBytes()
                                                           .Raw(0,
                                                                "\xFF\x03\x7F"
                                                                "abc")
                                                           .Events()),
       "已损坏"},
      {"format 2", MidiHeader(2, 1, kDivision) + MidiChunk("MTrk", note), "格式2"},
      {"SMPTE timing", MidiHeader(0, 1, 0xE728) + MidiChunk("MTrk", note), "SMPTE"},
      {"zero ticks per quarter", MidiHeader(0, 1, 0) + MidiChunk("MTrk", note), "已损坏"},
      {"no tracks", MidiHeader(0, 0, kDivision), "没有音符"},
      {"only an end of track", MidiFileBytes(0, kDivision, {TMidiTrackBytes().EndOfTrack(0)}),
       "没有音符"},
      {"only note-offs",
       MidiFileBytes(0, kDivision, {TMidiTrackBytes().NoteOn(0, 9, 36, 0).NoteOff(10, 9, 38)}),
       "没有音符"},
      {"only notes outside 13…84",
       MidiFileBytes(0, kDivision,
                     {TMidiTrackBytes()
                          .NoteOn(0, 9, 12, 100)
                          .NoteOn(kStep, 9, 85, 100)
                          .NoteOn(kStep, 9, 0, 100)}),
       "13～84"},
      {"notes only after the second bar", Steps({{32, 36}, {40, 38}}), "前两小节"},
  };
}

TEST(MidiFileImport, BadFilesAreRefusedWithTheReason) {
  for (const TBadFile& bad : BadFiles()) {
    SCOPED_TRACE(bad.Name);
    // The fallback name never shows, since every case here is refused.
    const TMidiImportResult r = ImportMidiBytes(bad.Bytes, "fallback");
    EXPECT_FALSE(r.Ok());
    EXPECT_NE(r.Reason.find(bad.ReasonHas), std::string::npos) << r.Reason;
    // A refusal reports nothing as dropped; Dropped is only for files that import.
    EXPECT_TRUE(r.Dropped.empty());
  }
}

// Every prefix of a good file is refused, never read past or crashed on.
TEST(MidiFileImport, EveryCutOfAGoodFileIsRefused) {
  // A file that holds a name, a time signature, a system-exclusive event, running status, a
  // note-off and an end of track. Each kind of event is then cut somewhere by one of the prefixes.
  TMidiTrackBytes track;
  track.TrackName(0, "Cut").TimeSignature(0, 3, 2).SysEx(0, 0xF0, "\x7E\x7F\x09\x01\xF7");
  track.NoteOn(0, 9, 36, 100)
      .Running(kStep, 38, 90)
      .NoteOff(2 * kStep, 9, 36)
      .EndOfTrack(3 * kStep);
  const std::string file = MidiFileBytes(0, kDivision, {track});
  // The whole file must import, so any refusal below comes from the cut alone.
  ASSERT_TRUE(ImportMidiBytes(file, "").Ok());
  // n runs from 0, the empty input, to one byte short of the full file.
  for (std::size_t n = 0; n < file.size(); ++n) {
    const TMidiImportResult r = ImportMidiBytes(std::string_view(file).substr(0, n), "");
    EXPECT_FALSE(r.Ok()) << n;
  }
}

// ---------------------------------------------------------------- the grid

TEST(MidiFileImport, NotesLandOnTheNearestSixteenth) {
  struct TCase {
    int Division;
    std::vector<int> Ticks;
    const char* Text;
  };
  // 480: a step is 120 ticks, half a step rounds up; 90: a step is 22.5 ticks.
  for (const TCase& c : {TCase{480, {0, 59, 60, 181, 479, 1799}, "XXX- X--- ---- ---X"},
                         TCase{96, {0, 11, 13, 95}, "XX-- X--- ---- ----"},
                         TCase{90, {1, 22, 34, 80, 337}, "XXX- X--- ---- ---X"},
                         TCase{1, {0, 1, 3}, "X--- X--- ---- X---"}}) {
    SCOPED_TRACE(c.Division);
    TMidiTrackBytes track;
    for (int tick : c.Ticks) track.NoteOn(static_cast<std::uint32_t>(tick), 9, 42, 100);
    const TMidiImportResult r = ImportMidiBytes(MidiFileBytes(0, c.Division, {track}), "");
    ASSERT_TRUE(r.Ok()) << r.Reason;
    EXPECT_EQ(Text(r.DrumStyle, 0), c.Text);
    // Step 0's Stop value is expected to equal its Play value.
    EXPECT_EQ(r.DrumStyle.Tracks[0].Stop[0], r.DrumStyle.Tracks[0].Play[0]);
  }
}

// Walks one track through meta, system-exclusive and escape events mixed with running status. It
// checks that only real note-ons become strokes, at their own steps.
TEST(MidiFileImport, RunningStatusAndOtherEventsDoNotMoveNotes) {
  TMidiTrackBytes track;
  track.TrackName(0, "Busy")
      .Meta(0, 0x01, "a text")
      .Meta(0, 0x02, "(c) nobody")
      .Meta(0, 0x59, std::string("\x00\x00", 2));
  track.SysEx(0, 0xF0, "\x7E\x7F\x09\x01\xF7");
  track.NoteOn(0, 9, 36, 100);
  // A velocity-0 note-on counts as a note-off, so no stroke is added at step 1.
  track.Running(kStep, 36, 0);                              // running note-off as note-on
  track.Meta(2 * kStep, 0x7F, std::string("\x00\x01", 2));  // sequencer-specific
  track.Running(2 * kStep, 38, 100);                        // running status across the meta event
  track.SysEx(3 * kStep, 0xF7, "\x01\x02");                 // an escape
  track.Running(4 * kStep, 36, 100);
  // After this, the running bytes at step 6 belong to the controller status and add no note.
  track.Raw(5 * kStep, "\xB9\x07\x64");  // a controller takes over the running status
  track.Running(6 * kStep, 10, 20);
  track.NoteOn(8 * kStep, 9, 38, 100);
  // No end of track: the track closes where its chunk ends.
  const TMidiImportResult r = ImportMidiBytes(MidiFileBytes(0, kDivision, {track}), "");
  ASSERT_TRUE(r.Ok()) << r.Reason;
  EXPECT_EQ(r.DrumStyle.Name.Utf8(), "Busy");
  ASSERT_EQ(EnabledTracks(r.DrumStyle), 2);
  EXPECT_EQ(r.DrumStyle.Tracks[0].Note, 36);
  // Note 36 is struck at steps 0 and 4.
  EXPECT_EQ(Text(r.DrumStyle, 0), "X--- X--- ---- ----");
  EXPECT_EQ(r.DrumStyle.Tracks[1].Note, 38);
  // Note 38 is struck at steps 2 and 8.
  EXPECT_EQ(Text(r.DrumStyle, 1), "--X- ---- X--- ----");
}

TEST(MidiFileImport, TicksDecideWhateverTheTempoMap) {
  // Format 1: a conductor track with the time signature and tempo changes,
  // a header longer than six bytes and a chunk of an unknown kind between
  // the tracks, which a reader skips.
  TMidiTrackBytes conductor;
  // Tempo changes at ticks 480 and 1440 must not move any note. Steps come only from ticks divided
  // by the division.
  conductor.TrackName(0, "Song")
      .TimeSignature(0, 3, 2)
      .Tempo(0, 500000)
      .Tempo(kDivision, 1000000)
      .Tempo(3 * kDivision, 250000);
  TMidiTrackBytes kick, hats;
  kick.TrackName(0, "Kick").NoteOn(0, 9, 36, 127).NoteOn(3 * kDivision, 9, 36, 127);
  for (int s = 0; s < 24; s += 2) {
    // A tempo change one tick before step 10, inside a drum track, which again leaves step
    // positions alone.
    if (s == 10) hats.Tempo(s * kStep - 1, 400000);
    hats.NoteOn(static_cast<std::uint32_t>(s * kStep), 9, 42, 80);
  }
  std::string header = MidiHeader(1, 3, kDivision);
  // Byte 7 is the low byte of the header's length field. The two extra bytes appended next make
  // the header hold the 8 bytes it now claims.
  header[7] = 8;  // header length 8
  header += std::string("\x00\x00", 2);
  // The unknown "XFIH" chunk sits between the kick and hats tracks. It must be skipped without
  // being counted as a track.
  const std::string file = header + MidiChunk("MTrk", conductor.Events()) +
                           MidiChunk("MTrk", kick.Events()) + MidiChunk("XFIH", "private data") +
                           MidiChunk("MTrk", hats.Events());
  const TMidiImportResult r = ImportMidiBytes(file, "");
  ASSERT_TRUE(r.Ok()) << r.Reason;
  const TDrumStyleType& d = r.DrumStyle;
  EXPECT_EQ(d.Name.Utf8(), "Song");  // the first track name in the file
  // 3/4 gives 12 steps per bar. The kick at 3 × 480 ticks is step 12, the first step of bar two,
  // so TwoBars is set. The hats run to step 22, so 24 steps are shown.
  EXPECT_EQ(d.Beats, 3);
  EXPECT_EQ(d.TwoBars, 1);
  ASSERT_EQ(EnabledTracks(d), 2);
  EXPECT_EQ(d.Tracks[0].Note, 36);  // struck first, at the same tick as the hats
  EXPECT_EQ(Text(d, 0), "X--- ---- ---- X--- ---- ----");
  EXPECT_EQ(d.Tracks[1].Note, 42);
  EXPECT_EQ(Text(d, 1), "X-X- X-X- X-X- X-X- X-X- X-X-");
}

// ------------------------------------------------------- channels and tracks

TEST(MidiFileImport, PercussionChannelFirstElseEveryChannel) {
  TMidiTrackBytes mixed;
  // Channel 9 holds notes 36 and 38, so the notes on channels 0 and 3 are left out.
  mixed.NoteOn(0, 0, 60, 100)
      .NoteOn(0, 9, 36, 100)
      .NoteOn(kStep, 3, 40, 100)
      .NoteOn(2 * kStep, 9, 38, 100);
  TMidiImportResult r = ImportMidiBytes(MidiFileBytes(0, kDivision, {mixed}), "");
  ASSERT_TRUE(r.Ok()) << r.Reason;
  EXPECT_EQ(EnabledTracks(r.DrumStyle), 2);
  EXPECT_EQ(r.DrumStyle.Tracks[0].Note, 36);
  EXPECT_EQ(r.DrumStyle.Tracks[1].Note, 38);

  TMidiTrackBytes melodic;
  // Without any channel 9 note, notes from every channel are taken.
  melodic.NoteOn(0, 0, 60, 100).NoteOn(kStep, 3, 40, 100);
  r = ImportMidiBytes(MidiFileBytes(0, kDivision, {melodic}), "");
  ASSERT_TRUE(r.Ok()) << r.Reason;
  ASSERT_EQ(EnabledTracks(r.DrumStyle), 2);
  EXPECT_EQ(r.DrumStyle.Tracks[0].Note, 60);
  EXPECT_EQ(r.DrumStyle.Tracks[1].Note, 40);
}

TEST(MidiFileImport, TheEightMostStruckDrumsBecomeTracksInOrderOfFirstUse) {
  // Drum 20 + i is first struck at step i and struck 1 + (i % 5) times in
  // all; drums 28 and 29 come last and are struck most often.
  std::vector<std::pair<int, int>> hits;
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k <= i % 5; ++k) hits.push_back({i + 6 * k, 20 + i});
  for (int s = 9; s < 32; s += 2) hits.push_back({s, 28});
  for (int s = 10; s < 32; s += 4) hits.push_back({s, 29});
  const TMidiImportResult r = ImportMidiBytes(Steps(hits), "");
  ASSERT_TRUE(r.Ok()) << r.Reason;
  // Strokes: 20:1 21:2 22:3 23:4 24:5 25:1 26:2 27:3 28:12 29:6. Out go the
  // two with one stroke each (20 and 25).
  const std::vector<int> expected = {21, 22, 23, 24, 26, 27, 28, 29};
  // Tracks follow the step of each drum's first stroke: 21 at step 1 through 27 at step 7, 28 at
  // step 9 and 29 at step 10. The stroke count decides only which drums stay.
  for (int t = 0; t < kDrumTrackCount; ++t) {
    EXPECT_EQ(r.DrumStyle.Tracks[t].Note, expected[t]) << t;
    EXPECT_EQ(r.DrumStyle.Tracks[t].Enabled, 1);
  }
  EXPECT_EQ(r.NotesBeyondTracks, 2);
  EXPECT_EQ(r.NotesOutOfRange, 0);
  EXPECT_EQ(r.NotesBeyondTwoBars, 0);
  EXPECT_EQ(r.Dropped, "导入时略去了：2个音符超出8件乐器的限制。");
}

TEST(MidiFileImport, TiesForTheLastTrackGoToTheEarlierDrum) {
  std::vector<std::pair<int, int>> hits;
  // Nine drums tie at one stroke each. The ninth, drum 38 at step 8, is struck last and is the one
  // left out.
  for (int i = 0; i < 9; ++i) hits.push_back({i, 30 + i});  // nine drums, one stroke each
  const TMidiImportResult r = ImportMidiBytes(Steps(hits), "");
  ASSERT_TRUE(r.Ok()) << r.Reason;
  for (int t = 0; t < kDrumTrackCount; ++t) EXPECT_EQ(r.DrumStyle.Tracks[t].Note, 30 + t);
  // The left-out drum's single stroke is counted as beyond the tracks.
  EXPECT_EQ(r.NotesBeyondTracks, 1);
}

TEST(MidiFileImport, VolumeIsTheMeanVelocityOnNineLevels) {
  struct TCase {
    std::vector<int> Velocities;
    int Volume;
  };
  // The expected levels match the mean velocity × 9 / 127, rounded to nearest. 64 gives 4.54 → 5,
  // and 7 gives 0.496 → 0 while 8 gives 0.57 → 1. The mean of 127, 127 and 1 is 85, giving 6.02 →
  // 6. The mean of 56 and 57 is 56.5, giving 4.004 → 4.
  for (const TCase& c : {TCase{{127}, 9}, TCase{{1}, 0}, TCase{{7}, 0}, TCase{{8}, 1},
                         TCase{{14}, 1}, TCase{{64}, 5}, TCase{{100, 50}, 5},
                         TCase{{127, 127, 1}, 6}, TCase{{112}, 8}, TCase{{56, 57}, 4}}) {
    TMidiTrackBytes track;
    for (std::size_t i = 0; i < c.Velocities.size(); ++i)
      track.NoteOn(static_cast<std::uint32_t>(i * kStep), 9, 38, c.Velocities[i]);
    const TMidiImportResult r = ImportMidiBytes(MidiFileBytes(0, kDivision, {track}), "");
    ASSERT_TRUE(r.Ok()) << r.Reason;
    EXPECT_EQ(r.DrumStyle.Tracks[0].Volume, c.Volume) << c.Velocities[0];
  }
}

TEST(MidiFileImport, TracksBeyondTheImportedOnesAreEmptyAndOff) {
  // Only drums 36 and 38 are struck, so slots from index 2 up must stay disabled with no steps
  // set.
  const TMidiImportResult r = ImportMidiBytes(Steps({{0, 36}, {4, 38}}), "");
  ASSERT_TRUE(r.Ok()) << r.Reason;
  for (int t = 2; t < kDrumTrackCount; ++t) {
    EXPECT_EQ(r.DrumStyle.Tracks[t].Enabled, 0);
    EXPECT_EQ(Text(r.DrumStyle, t), "---- ---- ---- ----");
  }
}

// ------------------------------------------------- time signature and bars

TEST(MidiFileImport, TimeSignatureFromTheFirstOneInTime) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<int, int>>
        Signatures;  // (numerator, power of the denominator), at ticks 0, 1, ...
    int Beats;
  };
  // Only 2/4, 3/4 and 4/4 set the beats. 6/8, 3/8, 5/4 and 2/2 fall back to 4 beats, like a file
  // with no signature. A later signature never replaces the first.
  for (const TCase& c : {TCase{"none", {}, 4}, TCase{"2/4", {{2, 2}}, 2}, TCase{"3/4", {{3, 2}}, 3},
                         TCase{"4/4", {{4, 2}}, 4}, TCase{"6/8", {{6, 3}}, 4},
                         TCase{"3/8", {{3, 3}}, 4}, TCase{"5/4", {{5, 2}}, 4},
                         TCase{"2/2", {{2, 1}}, 4}, TCase{"3/4 then 2/4", {{3, 2}, {2, 2}}, 3}}) {
    SCOPED_TRACE(c.Name);
    TMidiTrackBytes track;
    for (std::size_t i = 0; i < c.Signatures.size(); ++i)
      track.TimeSignature(static_cast<std::uint32_t>(i), c.Signatures[i].first,
                          c.Signatures[i].second);
    // The note lands at a tick after all the signatures, one tick per signature.
    track.NoteOn(static_cast<std::uint32_t>(c.Signatures.size()), 9, 36, 127);
    const TMidiImportResult r = ImportMidiBytes(MidiFileBytes(0, kDivision, {track}), "");
    ASSERT_TRUE(r.Ok()) << r.Reason;
    EXPECT_EQ(r.DrumStyle.Beats, c.Beats);
  }

  // The first in time wins, whichever track holds it.
  TMidiTrackBytes late, early;
  // The 2/4 comes first in the file's track order but at tick 480. The 3/4 in the second track is
  // at tick 0, so it wins.
  late.NoteOn(0, 9, 36, 100).TimeSignature(kDivision, 2, 2);
  early.TimeSignature(0, 3, 2);
  const TMidiImportResult r = ImportMidiBytes(MidiFileBytes(1, kDivision, {late, early}), "");
  ASSERT_TRUE(r.Ok()) << r.Reason;
  EXPECT_EQ(r.DrumStyle.Beats, 3);
}

TEST(MidiFileImport, SecondBarOnlyWhenANoteLandsInIt) {
  struct TCase {
    int Beats;
    std::vector<int> Steps;
    int TwoBars;
    int BeyondTwoBars;
  };
  // With 4 beats a bar is 16 steps, so steps 32 and 40 lie past two bars. With 3 beats, steps 24
  // and 31 lie past 24 steps. With 2 beats, step 16 lies past 16 steps. The last case shows that
  // step 33 past both bars does not by itself make a second bar.
  for (const TCase& c :
       {TCase{4, {0, 15}, 0, 0}, TCase{4, {0, 16}, 1, 0}, TCase{4, {0, 31, 32, 40}, 1, 2},
        TCase{3, {0, 11}, 0, 0}, TCase{3, {12, 23, 24, 31}, 1, 2}, TCase{2, {0, 8, 16}, 1, 1},
        TCase{4, {0, 33}, 0, 1}}) {
    TMidiTrackBytes track;
    track.TimeSignature(0, c.Beats, 2);
    for (int s : c.Steps) track.NoteOn(static_cast<std::uint32_t>(s * kStep), 9, 36, 100);
    const TMidiImportResult r = ImportMidiBytes(MidiFileBytes(0, kDivision, {track}), "");
    ASSERT_TRUE(r.Ok()) << r.Reason;
    EXPECT_EQ(r.DrumStyle.TwoBars, c.TwoBars) << c.Beats << " beats, last step " << c.Steps.back();
    EXPECT_EQ(r.NotesBeyondTwoBars, c.BeyondTwoBars);
    // Nothing is stored past the pattern's last step.
    const int n = c.Beats * (c.TwoBars ? 8 : 4);
    // kMaxPatternSteps bounds the stored steps; everything from the pattern's length up must stay
    // clear.
    for (int s = n; s < kMaxPatternSteps; ++s) EXPECT_EQ(r.DrumStyle.Tracks[0].Play[s], 0) << s;
  }
}

// ------------------------------------------------------------ description

TEST(MidiFileImport, DescriptionFromTheTrackNameElseTheFileName) {
  // 40 copies of one Chinese character, each 3 bytes in UTF-8, 120 bytes in all.
  const std::string chinese40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "鼓";
    return s;
  }();
  struct TCase {
    const char* Name;
    std::optional<std::string> TrackName;
    std::string Expected;  // UTF-8
  };
  // The name's code page 936 bytes, to check that a track name in that code page is read.
  const std::string gbkName = Utf8ToGbk("华尔兹");
  // The cuts fit a 64-byte limit counted in code page 936, where each Chinese character takes 2
  // bytes. That gives 32 × 2 = 64, and 1 + 31 × 2 = 63, since one more character would make 65. A
  // byte that is neither UTF-8 nor code page 936 becomes '?'. Trailing spaces and NULs are
  // trimmed, and a name left blank falls back to the file name.
  for (const TCase& c :
       {TCase{"UTF-8", "摇滚 Rock", "摇滚 Rock"}, TCase{"code page 936", gbkName, "华尔兹"},
        TCase{"neither", "Caf\xE9", "Caf?"}, TCase{"none", std::nullopt, "my groove"},
        TCase{"blank", std::string("  \0", 3), "my groove"},
        TCase{"padded", std::string("Polka \0\0", 8), "Polka"},
        TCase{"70 ASCII", std::string(70, 'a'), std::string(64, 'a')},
        TCase{"40 Chinese", chinese40, chinese40.substr(0, 32 * 3)},
        TCase{"one ASCII then Chinese", std::string("a").append(chinese40),
              std::string("a").append(chinese40, 0, 31 * 3)}}) {
    SCOPED_TRACE(c.Name);
    TMidiTrackBytes track;
    if (c.TrackName) track.TrackName(0, *c.TrackName);
    track.NoteOn(0, 9, 36, 100);
    const TMidiImportResult r = ImportMidiBytes(MidiFileBytes(0, kDivision, {track}), "my groove");
    ASSERT_TRUE(r.Ok()) << r.Reason;
    EXPECT_EQ(r.DrumStyle.Name.Utf8(), c.Expected);
    EXPECT_LE(r.DrumStyle.Name.Length, 64);
  }
}

TEST(MidiFileImport, FileNameWithoutExtensionAndUnreadableFiles) {
  // mkdtemp replaces the XXXXXX in place, which is why the buffer is passed by data().
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-import-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  const std::filesystem::path file = folder / "慢摇 groove.mid";
  {
    // The scope closes the stream so the bytes are written out before the import reads the file.
    std::ofstream out(file, std::ios::binary);
    out << Steps({{0, 36}, {4, 38}});
  }
  TMidiImportResult r = ImportMidiFile(file);
  ASSERT_TRUE(r.Ok()) << r.Reason;
  // The description is the file name without its ".mid", keeping its Chinese characters and space.
  EXPECT_EQ(r.DrumStyle.Name.Utf8(), "慢摇 groove");

  r = ImportMidiFile(folder / "missing.mid");
  EXPECT_FALSE(r.Ok());
  EXPECT_NE(r.Reason.find("无法读取"), std::string::npos) << r.Reason;
  // A folder cannot be read as a file and is refused.
  r = ImportMidiFile(folder);
  EXPECT_FALSE(r.Ok());

  // Too large to be a drum pattern: refused by its size, unread.
  std::filesystem::resize_file(file, 17 * 1024 * 1024);
  r = ImportMidiFile(file);
  EXPECT_FALSE(r.Ok());
  EXPECT_NE(r.Reason.find("过大"), std::string::npos) << r.Reason;
  std::filesystem::remove_all(folder);
}

// ---------------------------------------------------------------- dropped

TEST(MidiFileImport, WhatIsDroppedIsCountedAndSaidOnce) {
  // 12, 85 and 127 are out of range, and 36 at step 40 lies past two bars. With the nine drums
  // 40…48, ten drums in range are struck once each, so two strokes are beyond the tracks.
  std::vector<std::pair<int, int>> hits = {{0, 36}, {1, 12}, {2, 85}, {3, 127}, {40, 36}};
  for (int i = 0; i < 9; ++i) hits.push_back({4 + i, 40 + i});
  const TMidiImportResult r = ImportMidiBytes(Steps(hits), "");
  ASSERT_TRUE(r.Ok()) << r.Reason;
  EXPECT_EQ(r.NotesOutOfRange, 3);
  EXPECT_EQ(r.NotesBeyondTwoBars, 1);
  EXPECT_EQ(r.NotesBeyondTracks, 2);
  // The message names each kind of loss once with its count: range, then bars, then tracks.
  EXPECT_EQ(r.Dropped,
            "导入时略去了：3个音符不在打击乐器的范围（13～84）内，1个音符超出两小节，2个音符超出8件"
            "乐器的限制。");

  // With nothing dropped, Dropped is the empty string rather than an empty sentence.
  const TMidiImportResult clean = ImportMidiBytes(Steps({{0, 36}, {4, 38}}), "");
  ASSERT_TRUE(clean.Ok());
  EXPECT_EQ(clean.Dropped, "");
}

}  // namespace
