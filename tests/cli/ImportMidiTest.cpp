// import-midi: a MIDI file into one slot of a DrumStyles.cfg through the safe
// save, what was dropped printed, and bad input refused with nothing changed.

#include <sys/stat.h>

#include "CliTestSupport.h"
#include "midifile/MidiFileImport.h"
#include "tests/support/MidiFileBytes.h"

namespace {

using namespace cli_test;

// Every test starts from the presets' bank on disk, with its bytes kept in Before to prove an
// untouched bank.
class ImportMidi : public CliFolder {
 protected:
  void SetUp() override {
    CliFolder::SetUp();
    WriteRecord("DrumStyles.cfg", *PresetDrumBank());
    Before = ReadText(PathOf("DrumStyles.cfg"));
  }

  void WriteMidi(const std::string& name, const std::string& bytes) const {
    // Binary mode, so the MIDI bytes are written exactly as given.
    std::ofstream out(PathOf(name), std::ios::binary);
    out << bytes;
  }

  std::string Before;
};

// A two-bar 3/4 groove on four drums, one of them outside the pick-list.
std::string Groove() {
  // At 480 ticks per quarter, 120 ticks is a sixteenth, so 24 steps make two 3/4 bars of 12 steps
  // each.
  TMidiTrackBytes track;
  // Arguments 3 and 2 stand for 3/4, the denominator given as a power of two.
  track.TrackName(0, "Waltz 华尔兹").TimeSignature(0, 3, 2);
  for (int s = 0; s < 24; ++s) {
    const auto tick = static_cast<std::uint32_t>(s * 120);
    // Kick 36 on steps 0 and 12, the first step of each bar; snare 38 on the other quarters;
    // hi-hat 42 on every eighth.
    if (s % 12 == 0) track.NoteOn(tick, 9, 36, 127);
    if (s % 4 == 0 && s % 12 != 0) track.NoteOn(tick, 9, 38, 70);
    if (s % 2 == 0) track.NoteOn(tick, 9, 42, 100);
    // Note 90 lies outside the accepted range 13..84, which makes the one dropped note reported
    // below.
    if (s == 23) track.NoteOn(tick, 9, 90, 100);
  }
  return MidiFileBytes(0, 480, {track});
}

TEST_F(ImportMidi, WritesOneSlotAndSaysWhatWasDropped) {
  WriteMidi("groove.mid", Groove());
  // Slot "5" counts from 1, so the bank index checked below is 4.
  const TRun run = Run({"import-midi", PathOf("groove.mid"), PathOf("DrumStyles.cfg"), "5"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");

  // The expected slot comes from the same import library, run directly on the same file.
  const TMidiImportResult expected = ImportMidiFile(PathOf("groove.mid"));
  ASSERT_TRUE(expected.Ok());
  const std::string after = ReadText(PathOf("DrumStyles.cfg"));
  ASSERT_EQ(after.size(), Before.size());
  // Only the bytes of slot index 4 may change; everything before and after it must match Before.
  const std::size_t slot = DrumStyleFileOffset(4);
  EXPECT_EQ(after.substr(0, slot), Before.substr(0, slot));
  EXPECT_EQ(after.substr(slot + sizeof(TDrumStyleType)),
            Before.substr(slot + sizeof(TDrumStyleType)));
  EXPECT_EQ(std::memcmp(after.data() + slot, &expected.DrumStyle, sizeof(TDrumStyleType)), 0);

  // The slot as show prints it, then the one line of what was dropped.
  EXPECT_NE(run.Out.find("Drum style 5: Waltz 华尔兹"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("Time signature 3/4, two bars, 24 steps"), std::string::npos) << run.Out;
  // The kick track: one X per bar at step 1, shown in groups of four steps with a bar line between
  // the two bars.
  EXPECT_NE(run.Out.find("X--- ---- ---- | X--- ---- ----"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("导入时略去了：1个音符不在打击乐器的范围（13～84）内。\n"),
            std::string::npos)
      << run.Out;
  const TRun show = Run({"show", PathOf("DrumStyles.cfg"), "5"});
  // The import's output must begin with exactly what show prints for the slot.
  EXPECT_EQ(run.Out.substr(0, show.Out.size()), show.Out);
}

TEST_F(ImportMidi, NothingDroppedPrintsOnlyTheDrumStyle) {
  TMidiTrackBytes track;
  track.NoteOn(0, 9, 36, 127).NoteOn(480, 9, 38, 127);
  WriteMidi("plain.mid", MidiFileBytes(0, 480, {track}));
  // 72 is the last slot.
  const TRun run = Run({"import-midi", PathOf("plain.mid"), PathOf("DrumStyles.cfg"), "72"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  // With nothing dropped, the output is the show text alone.
  EXPECT_EQ(run.Out, Run({"show", PathOf("DrumStyles.cfg"), "72"}).Out);
  // The file has no track name, and the expected name matches the file's stem.
  EXPECT_NE(run.Out.find("Drum style 72: plain"), std::string::npos) << run.Out;
}

TEST_F(ImportMidi, BadInputIsRefusedWithTheReasonAndNothingChanges) {
  WriteMidi("groove.mid", Groove());
  WriteMidi("text.mid", "just some text");
  // The first 40 bytes hold the header and only part of the track.
  WriteMidi("cut.mid", Groove().substr(0, 40));
  TMidiTrackBytes high;
  high.NoteOn(0, 9, 100, 127);
  // The only note, 100, is out of range, so nothing is left to import and the file is refused.
  WriteMidi("high.mid", MidiFileBytes(0, 480, {high}));
  WriteRecord("AccompStyles.cfg", *PresetLibrary());
  struct TCase {
    std::vector<std::string> Args;
    const char* ErrHas;
  };
  const std::string bank = PathOf("DrumStyles.cfg");
  // Every case must exit with 2, print nothing on standard output and leave the bank as it was.
  for (const TCase& c :
       {TCase{{PathOf("text.mid"), bank, "5"}, "不是MIDI文件"},
        TCase{{PathOf("cut.mid"), bank, "5"}, "不完整"},
        TCase{{PathOf("high.mid"), bank, "5"}, "13～84"},
        TCase{{PathOf("none.mid"), bank, "5"}, "无法读取文件"},
        TCase{{PathOf("groove.mid"), bank, "0"}, "out of range 1..72"},
        TCase{{PathOf("groove.mid"), bank, "73"}, "out of range 1..72"},
        TCase{{PathOf("groove.mid"), bank, "five"}, "five"},
        TCase{{PathOf("groove.mid"), bank}, "N is required"},
        TCase{{PathOf("groove.mid"), PathOf("missing.cfg"), "5"}, "no such file"},
        TCase{{PathOf("groove.mid"), PathOf("groove.mid"), "5"}, "neither a DrumStyles.cfg"},
        TCase{{PathOf("groove.mid"), PathOf("AccompStyles.cfg"), "5"}, "is an AccompStyles.cfg"}}) {
    std::vector<std::string> args = {"import-midi"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    // The first and last arguments tell the cases apart.
    SCOPED_TRACE(args[1] + " " + args[args.size() - 1]);
    const TRun run = Run(args);
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find(c.ErrHas), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(ReadText(bank), Before);
  }
}

TEST_F(ImportMidi, TheBankIsWrittenSafely) {
  WriteMidi("groove.mid", Groove());
  const std::string bank = PathOf("DrumStyles.cfg");
  // Its permissions stay, and no temporary file is left beside it.
  ASSERT_EQ(::chmod(bank.c_str(), 0640), 0);
  TRun run = Run({"import-midi", PathOf("groove.mid"), bank, "9"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  struct stat st {};
  ASSERT_EQ(::stat(bank.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::vector<std::string> names;
  // Dot files are skipped, since Run leaves .stdout and .stderr in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(Folder))
    if (entry.path().filename().string()[0] != '.')
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DrumStyles.cfg", "groove.mid"}));

  // A bank without any write bit is refused for every user, and stays.
  const std::string written = ReadText(bank);
  // With no write bit at all, the import must fail with status 2 and keep the bank's bytes.
  ASSERT_EQ(::chmod(bank.c_str(), 0444), 0);
  run = Run({"import-midi", PathOf("groove.mid"), bank, "10"});
  EXPECT_EQ(run.Status, 2);
  EXPECT_FALSE(run.Err.empty());
  EXPECT_EQ(ReadText(bank), written);
  ::chmod(bank.c_str(), 0644);

  // A symbolic link to the bank stays a link; the bank behind it changes.
  std::filesystem::create_symlink(bank, PathOf("link.cfg"));
  // The import goes through the link path; afterwards link.cfg must still be a link, and the file
  // it points to must hold new bytes.
  run = Run({"import-midi", PathOf("groove.mid"), PathOf("link.cfg"), "11"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(std::filesystem::is_symlink(PathOf("link.cfg")));
  EXPECT_NE(ReadText(bank), written);
}

}  // namespace
