// list, show and diff on small fixtures: what each prints, and diff's
// exit status.

#include "CliTestSupport.h"

namespace {

using namespace cli_test;

class ListShowDiff : public CliFolder {
 protected:
  void SetUp() override {
    CliFolder::SetUp();
    Bank = PresetDrumBank();
    // Index 20 is printed as slot 21 by list, show and diff, so every expected line for this style
    // names 21.
    TDrumStyleType& d = Bank->DrumStyles[20];
    d.Name.AssignUtf8("测试 Two bars");
    // Beats 2 with TwoBars 1 is listed as "2/4 two bars", and show reports 16 steps for it.
    d.Beats = 2;
    d.TwoBars = 1;
    // Track 0 is reset first, so only the values set below are in it.
    d.Tracks[0] = TPercussTrackType{};
    d.Tracks[0].Enabled = 1;
    d.Tracks[0].Note = 36;
    d.Tracks[0].Volume = 7;
    // Each played step gets both Play and Stop. Show draws steps in groups of four with "|"
    // between bars: steps 0, 4, 9 and 12 give "X--- X--- | -X-- X---", step 9 being the second
    // cell of the third group.
    for (int s : {0, 4, 9, 12}) d.Tracks[0].Play[s] = d.Tracks[0].Stop[s] = 1;
    // List still reports "1 track" for this slot, so this track is not counted.
    d.Tracks[1].Enabled = 1;  // enabled, but plays nothing
    // Show's line for track 3 ends in padding with no note name.
    d.Tracks[2].Note = 90;    // not in the editor's list
    WriteRecord("DrumStyles.cfg", *Bank);
    WriteRecord("AccompStyles.cfg", *PresetLibrary());
  }

  // Kept so the diff test can copy it and change one field while the file on disk stays as
  // written.
  std::unique_ptr<TDrumStyleBankType> Bank;
};

// std::getline drops each '\n', and a final newline adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Line is a zero-based index into the command's standard output; Text must match that whole line.
struct TLineCase {
  std::vector<std::string> Args;
  std::size_t Line;
  std::string Text;
};

TEST_F(ListShowDiff, ListAndShowPrintEachSlotAsTheEditorSeesIt) {
  const std::string drum = PathOf("DrumStyles.cfg"), accomp = PathOf("AccompStyles.cfg");
  const TLineCase cases[] = {
      {{"list", drum}, 0, "# DrumStyles.cfg"},
      {{"list", drum}, 1, "1    4/4   one bar   3 tracks  4/4 分解和弦"},
      {{"list", drum}, 18, "18   3/4   two bars  4 tracks  3/4 吉他分解和弦"},
      {{"list", drum}, 19, "19   None  one bar   0 tracks  None"},
      {{"list", drum}, 21, "21   2/4   two bars  1 track   测试 Two bars"},
      {{"list", drum}, 72, "72   None  one bar   0 tracks  None"},
      // The library lists its styles: their own names and main sections.
      {{"list", accomp}, 0, "# AccompStyles.cfg"},
      {{"list", accomp}, 4, "4    3/4   two bars  3 tracks  3/4 华尔兹"},
      {{"list", accomp}, 5, "5    3/4   two bars  3 tracks  3/4 华尔兹 （分解和弦）"},
      {{"show", drum, "21"}, 0, "Drum style 21: 测试 Two bars"},
      {{"show", drum, "21"}, 1, "Time signature 2/4, two bars, 16 steps"},
      {{"show", drum, "21"}, 2,
       "1  on   7  X--- X--- | -X-- X---                        36:低音鼓1 Bass Drum 1"},
      {{"show", drum, "21"}, 4,
       "3  off  9  ---- ---- | ---- ----                        "},
      {{"show", accomp, "4"}, 1, "Time signature 3/4, one bar, 12 steps"},
  };
  for (const TLineCase& c : cases) {
    const TRun run = Run(c.Args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::vector<std::string> lines = Lines(run.Out);
    // Checked before indexing, so a short output fails here instead of reading past the vector.
    ASSERT_LT(c.Line, lines.size()) << c.Args[0];
    EXPECT_EQ(lines[c.Line], c.Text) << c.Args[0] << " line " << c.Line;
  }
  // 73 lines: the "# DrumStyles.cfg" heading plus slots 1 to 72.
  EXPECT_EQ(Lines(Run({"list", drum}).Out).size(), 73u);
}

// Change edits a copy of the slot array. Status is diff's expected exit status: 0 when equal, 1
// when they differ. Lines is its whole expected output.
struct TDiffCase {
  const char* Name;
  void (*Change)(TDrumStyleType* slots);
  int Status;
  std::vector<std::string> Lines;
};

TEST_F(ListShowDiff, DiffNamesSlotsAndFields) {
  const TDiffCase cases[] = {
      {"equal", [](TDrumStyleType*) {}, 0, {}},
      {"volume and steps",
       [](TDrumStyleType* s) {
         s[20].Tracks[0].Volume = 9;
         // Setting step 1 turns the first group "X---" into "XX--".
         s[20].Tracks[0].Play[1] = s[20].Tracks[0].Stop[1] = 1;
       },
       1,
       {"slot 21:", "  track 1 volume: 7 -> 9",
        "  track 1 steps: \"X--- X--- | -X-- X---\" -> \"XX-- X--- | -X-- X---\""}},
      {"name and stop in two slots",
       [](TDrumStyleType* s) {
         s[0].Name.AssignUtf8("新");
         s[71].Tracks[2].Stop[3] = 1;  // None: beyond the pattern
       },
       1,
       {"slot 1:", "  name: \"4/4 分解和弦\" -> \"新\"", "slot 72:",
        "  track 3 stopTail: (none) -> \"000000\x30\x31\""}},
  };
  for (const TDiffCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case copies the fixture's bank, so changes from one case never carry into the next.
    auto other = std::make_unique<TDrumStyleBankType>(*Bank);
    c.Change(other->DrumStyles);
    // Other.cfg is rewritten for every case.
    WriteRecord("Other.cfg", *other);
    const TRun run = Run({"diff", PathOf("DrumStyles.cfg"), PathOf("Other.cfg")});
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    // Equal banks print nothing at all.
    EXPECT_EQ(Lines(run.Out), c.Lines);
  }
  // Banks of two kinds, and a file of neither, are errors.
  for (const char* second : {"AccompStyles.cfg", ".stdout"}) {
    const TRun run = Run({"diff", PathOf("DrumStyles.cfg"), PathOf(second)});
    // Errors exit with 2, above diff's 0 and 1, with a message on standard error.
    EXPECT_EQ(run.Status, 2);
    EXPECT_FALSE(run.Err.empty());
  }
}

}  // namespace
