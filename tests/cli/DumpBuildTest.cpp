// dump then build gives the bank back byte for byte; build refuses what it
// cannot store, names the slot and field, and writes nothing.

#include <nlohmann/json.hpp>

#include "CliTestSupport.h"
#include "styles/Gbk.h"

namespace {

using namespace cli_test;

// Deterministic pseudo-random numbers (xorshift), so a failure reproduces.
struct TNoise {
  // The generator's whole state; a zero seed would stay zero on every step, so the cases below
  // seed with 1 and 2.
  std::uint32_t X;
  // Three shift-and-xor steps on the 32-bit state; a nonzero state never turns into zero, so the
  // sequence never gets stuck.
  std::uint32_t Next() {
    X ^= X << 13;
    X ^= X >> 17;
    X ^= X << 5;
    return X;
  }
  // Reduces the next value modulo n, giving 0..n-1, so Below(5) indexes the five names and
  // Below(2) draws a 0 or 1 flag; n must be positive.
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
};

// A bank with what the editor would write, and what only a foreign or
// damaged file holds where no reader looks: random patterns, Stop apart from
// Play, flag bytes other than 0/1, bytes after names and beyond patterns,
// a length byte past its field and names that are no valid GBK.
std::unique_ptr<TDrumStyleBankType> RandomDrumBank(std::uint32_t seed) {
  // The seed fixes every draw below, so the same seed always gives the same bank bytes.
  TNoise noise{seed};
  auto bank = PresetDrumBank();
  // Mixes CJK text, plain ASCII, a slash and an empty name, so the GBK encoding of each kind
  // passes through dump and build.
  const char* names[] = {"摇滚", "Bossa nova", "华尔兹 3/4", "", "鼓点编辑"};
  const int beats[] = {0, 2, 3, 4};
  for (int k = 0; k < kDrumStyleCount; ++k) {
    TDrumStyleType& d = bank->DrumStyles[k];
    d.Name.AssignUtf8(names[noise.Below(5)]);
    d.Beats = static_cast<std::int8_t>(beats[noise.Below(4)]);
    d.TwoBars = static_cast<std::uint8_t>(noise.Below(2));
    for (TPercussTrackType& t : d.Tracks) {
      // One track in eight gets the flag byte 5 and the rest get 0 or 1, so dump must carry a flag
      // value that is neither false nor true.
      t.Enabled = static_cast<std::uint8_t>(noise.Below(8) == 0 ? 5 : noise.Below(2));
      t.Note = static_cast<std::int8_t>(noise.Below(128));
      t.Volume = static_cast<std::int8_t>(noise.Below(10));
      for (int s = 0; s < kMaxPatternSteps; ++s) {
        t.Play[s] = static_cast<std::uint8_t>(noise.Below(2));
        // For one step in three, Stop is drawn on its own; the other steps copy Play, so Stop
        // differs from Play only at some steps.
        t.Stop[s] = static_cast<std::uint8_t>(noise.Below(3) == 0 ? noise.Below(2) : t.Play[s]);
      }
      // One track in ten gets 0x80 at a single random step, a step byte that is neither 0 nor 1.
      if (noise.Below(10) == 0) t.Play[noise.Below(kMaxPatternSteps)] = 0x80;
    }
    // Index 60 lies past the names drawn above; OR-ing in 1 makes the byte odd and so never zero,
    // which keeps it from looking like padding.
    if (noise.Below(6) == 0) d.Name.Chars[60] = static_cast<char>(noise.Next() | 1);
  }
  // Set after the loop, so it replaces whatever length AssignUtf8 gave slot 4.
  bank->DrumStyles[3].Name.Length = 200;            // claims more than the field
  // Assign stores these bytes as they are, unlike AssignUtf8, so the name holds byte sequences
  // that GBK cannot decode.
  bank->DrumStyles[4].Name.Assign("\x81\x20\xff");  // no valid GBK
  // A header byte the reader ignores, which must still come back after the round trip.
  bank->FileHeader.Chars[100] = 7;
  return bank;
}

// Label and contents of one round trip; the label also names every file the case writes.
struct TRoundTripCase {
  const char* Name;
  std::string Bytes;
};

template <typename T>
std::string BytesOf(const T& record) {
  // Copies the record's whole object representation, sizeof bytes, padding included, which is
  // exactly what goes into the .cfg file.
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

class DumpBuild : public CliFolder {
 protected:
  // Writes the bytes as label.cfg, dumps them to label.json, builds label.rebuilt from that JSON
  // and requires the same bytes back; any failed step ends this case only.
  void ExpectRoundTrip(const std::string& label, const std::string& bytes) {
    SCOPED_TRACE(label);
    const std::string cfg = PathOf(label + ".cfg");
    ASSERT_EQ(WriteWholeFile(cfg, bytes.data(), bytes.size()), "");
    const TRun dump = Run({"dump", cfg, PathOf(label + ".json")});
    ASSERT_EQ(dump.Status, 0) << dump.Err;
    const TRun build = Run({"build", PathOf(label + ".json"), PathOf(label + ".rebuilt")});
    ASSERT_EQ(build.Status, 0) << build.Err;
    const std::string rebuilt = ReadText(PathOf(label + ".rebuilt"));
    // The sizes are compared first so a length mismatch is reported plainly; EXPECT_TRUE on the
    // comparison keeps gtest from printing both whole banks when they differ.
    ASSERT_EQ(rebuilt.size(), bytes.size());
    EXPECT_TRUE(rebuilt == bytes);
    // Standard output carries the same JSON as the file.
    EXPECT_EQ(Run({"dump", cfg}).Out, ReadText(PathOf(label + ".json")));
  }
};

TEST_F(DumpBuild, RoundTripIsByteExact) {
  // A bank saved by the editor's core: the whole file, then one slot over it.
  auto saved = PresetDrumBank();
  // SaveAllDrumStyles writes the full file into this folder, then SaveDrumStyle rewrites slot 41
  // (index 40), so the editor-saved case reads a file produced by both paths.
  std::filesystem::create_directory(Folder / "editor");
  ASSERT_TRUE(SaveAllDrumStyles(*saved, Folder / "editor"));
  TDrumStyleType edited = saved->DrumStyles[5];
  edited.Name.AssignUtf8("我的华尔兹");
  edited.Tracks[2].Volume = 4;
  // The in-memory bank gets the edited slot before SaveDrumStyle is called with both the bank and
  // the slot.
  saved->DrumStyles[40] = edited;
  ASSERT_TRUE(SaveDrumStyle(*saved, edited, 40, Folder / "editor"));

  auto library = PresetLibrary();
  // Bytes in a group header, a reserved chord field and a rest step in a fill's bass, none of
  // which the presets set.
  library->Groups[2].GroupHeader[3] = 9;
  library->Groups[0].Styles[1].Main.Chord.Reserved = 4;
  library->Groups[0].Styles[1].FillIn2.Bass.Steps[5] = StepRest;

  const TRoundTripCase cases[] = {
      {"presets-drum", BytesOf(*PresetDrumBank())},
      {"presets-accomp", BytesOf(*PresetLibrary())},
      {"editor-saved", ReadText(Folder / "editor" / kDrumStylesFileName)},
      {"library-extras", BytesOf(*library)},
      {"random-1", BytesOf(*RandomDrumBank(1))},
      {"random-2", BytesOf(*RandomDrumBank(2))},
  };
  // Each case writes files under its own label, so one failing case leaves the others' files
  // intact.
  for (const TRoundTripCase& c : cases) ExpectRoundTrip(c.Name, c.Bytes);
}

struct TRefusal {
  // The pointer uses 0-based JSON indices, while messages count from 1: /drumStyles/0/tracks/0 is
  // reported as slot 1, track 1.
  const char* Pointer;  // JSON pointer into the dump of the presets' bank
  nlohmann::json Value;
  const char* Message;
};

TEST_F(DumpBuild, BuildRefusesBadFieldsAndWritesNothing) {
  WriteRecord("DrumStyles.cfg", *PresetDrumBank());
  ASSERT_EQ(Run({"dump", PathOf("DrumStyles.cfg"), PathOf("good.json")}).Status, 0);
  // Every refusal patches exactly one field of this known-good dump.
  const nlohmann::json good = nlohmann::json::parse(ReadText(PathOf("good.json")));

  const TRefusal refusals[] = {
      {"/drumStyles/0/tracks/0/volume", 12, "slot 1, track 1, \"volume\": 12 is out of range 0..9"},
      {"/drumStyles/2/tracks/3/volume", -1, "slot 3, track 4, \"volume\": -1 is out of range 0..9"},
      {"/drumStyles/1/timeSignature", "6/8",
       "slot 2, \"timeSignature\": \"6/8\" is not a time signature"},
      {"/drumStyles/4/name", "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三",
       "slot 5, \"name\": \"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三\" "
       "takes 66 GBK bytes, at most 64 fit"},
      {"/drumStyles/4/name", "Drums 🥁",
       "slot 5, \"name\": \"Drums 🥁\" holds characters code page 936 (GBK) cannot hold"},
      {"/drumStyles/0/tracks/1/steps", "X--- X---",
       "slot 1, track 2, \"steps\": \"X--- X---\" has 8 steps, the pattern has 16"},
      {"/drumStyles/0/tracks/1/steps", "X--- X--- ---- -o--",
       "\"steps\": \"X--- X--- ---- -o--\": only X, -"},
      {"/drumStyles/0/tracks/0/note", 200, "slot 1, track 1, \"note\": 200 is out of range 0..127"},
      {"/drumStyles/0/tracks/0/note", 36,
       "slot 1, track 1, \"drum\": \"35:大鼓 Acoustic Bass Drum\" is not note 36"},
      {"/drumStyles/0/tracks/0/enabled", 1, "slot 1, track 1, \"enabled\": 1 is not true or false"},
      {"/drumStyles/7/colour", "red", "slot 8: unknown field \"colour\""},
      {"/drumStyles/7/slot", 9, "slot 8, \"slot\": 9 found where slot 8 belongs"},
      {"/drumStyles/0/tracks/0/stepsTail", "zz", "\"stepsTail\": \"zz\" is not hex"},
      {"/format", "Styles.cfg", "\"format\": \"Styles.cfg\" is neither"},
      // Values of the wrong kind are named briefly, whatever their size.
      {"/drumStyles/0/name", nlohmann::json::array({nlohmann::json::array({1})}),
       "slot 1, \"name\": an array is not a text"},
      {"/drumStyles/0/tracks/0/volume", std::string(5000, '9'),
       "slot 1, track 1, \"volume\": \"999999999999999999999999999999999999999…\" is not a whole "
       "number"},
  };
  for (const TRefusal& r : refusals) {
    SCOPED_TRACE(r.Pointer);
    nlohmann::json bad = good;
    // The non-const operator[] with a json_pointer creates a missing member, which is how the
    // unknown "colour" field gets added.
    bad[nlohmann::json::json_pointer(r.Pointer)] = r.Value;
    std::ofstream(PathOf("bad.json")) << bad.dump(1);
    const TRun run = Run({"build", PathOf("bad.json"), PathOf("out.cfg")});
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find(r.Message), std::string::npos) << run.Err;
    // A refused build must not create the output file at all.
    EXPECT_FALSE(std::filesystem::exists(PathOf("out.cfg")));
  }

  // Whole-document faults.
  nlohmann::json short_bank = good;
  // Removes the last of the 72 entries, leaving 71.
  short_bank["drumStyles"].erase(71);
  std::ofstream(PathOf("short.json")) << short_bank.dump();
  std::ofstream(PathOf("broken.json")) << "{\"format\": ";
  // The exponent overflows a double, so the parse fails and build is expected to call the file not
  // JSON.
  std::ofstream(PathOf("huge-number.json")) << "{\"format\": 45e8166136946e646223e8984}";
  // Nesting that would exhaust the stack of any recursive walk of the tree.
  std::ofstream(PathOf("deep.json")) << std::string(100000, '[') << std::string(100000, ']');
  nlohmann::json deepField = good;
  nlohmann::json nested = 1;
  // Wraps 1 in 20 arrays, deeper than the 16-level limit even before counting the levels above
  // "name".
  for (int i = 0; i < 20; ++i) nested = nlohmann::json::array({nested});
  deepField["drumStyles"][0]["name"] = nested;
  std::ofstream(PathOf("deep-field.json")) << deepField.dump();
  // Each whole-document fault must be refused with status 2 and its message.
  for (const auto& [file, message] :
       {std::pair{"short.json", "\"drumStyles\": expected 72 drum styles"},
        {"broken.json", "not JSON"},
        {"huge-number.json", "not JSON"},
        {"deep.json", "nested deeper than 16 levels"},
        {"deep-field.json", "nested deeper than 16 levels"}}) {
    const TRun run = Run({"build", PathOf(file), PathOf("out.cfg")});
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find(message), std::string::npos) << run.Err;
  }
  // Checked once after the loop, because none of the faulty builds should have created it.
  EXPECT_FALSE(std::filesystem::exists(PathOf("out.cfg")));

  // An existing output stays as it was when the build fails.
  std::ofstream(PathOf("out.cfg")) << "keep";
  // broken.json fails to parse, so the existing "keep" output must stay untouched.
  EXPECT_EQ(Run({"build", PathOf("broken.json"), PathOf("out.cfg")}).Status, 2);
  EXPECT_EQ(ReadText(PathOf("out.cfg")), "keep");
}

// dump, export-midi and render are each given their input path as output, and each must refuse
// before writing.
TEST_F(DumpBuild, NeverWritesOverAnInput) {
  WriteRecord("DrumStyles.cfg", *PresetDrumBank());
  const std::string before = ReadText(PathOf("DrumStyles.cfg"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dump", PathOf("DrumStyles.cfg"), PathOf("DrumStyles.cfg")},
        {"export-midi", PathOf("DrumStyles.cfg"), "1", PathOf("DrumStyles.cfg")},
        {"render", PathOf("DrumStyles.cfg"), "1", PathOf("DrumStyles.cfg")}}) {
    const TRun run = Run(args);
    EXPECT_EQ(run.Status, 2) << args[0];
    EXPECT_NE(run.Err.find("is an input of this command"), std::string::npos) << run.Err;
  }
  // All three refusals together must leave the input byte for byte as it was.
  EXPECT_EQ(ReadText(PathOf("DrumStyles.cfg")), before);
  ASSERT_EQ(Run({"dump", PathOf("DrumStyles.cfg"), PathOf("d.json")}).Status, 0);
  // A build onto its own JSON input is refused too; the dump must survive, so it still holds its
  // "format" key.
  EXPECT_EQ(Run({"build", PathOf("d.json"), PathOf("d.json")}).Status, 2);
  EXPECT_NE(ReadText(PathOf("d.json")).find("\"format\""), std::string::npos);
}

TEST_F(DumpBuild, DumpWarnsAboutWhatBuildWouldRefuse) {
  auto bank = PresetDrumBank();
  // Volume 15 is stored in the bank but lies outside 0..9.
  bank->DrumStyles[2].Tracks[1].Volume = 15;
  WriteRecord("DrumStyles.cfg", *bank);
  const TRun run = Run({"dump", PathOf("DrumStyles.cfg"), PathOf("d.json")});
  EXPECT_EQ(run.Status, 0);
  EXPECT_NE(run.Err.find("warning"), std::string::npos);
  // dump still succeeds, but warns with the same wording build's refusal uses; index 2, track
  // index 1 reads as slot 3, track 2.
  EXPECT_NE(run.Err.find("slot 3, track 2, \"volume\": 15 is out of range 0..9"), std::string::npos)
      << run.Err;
}

}  // namespace
