// What comes from outside (file names, names in banks, JSON values and keys,
// numbers, command-line values, a sound font's own complaints) reaches the
// terminal readable: control characters escaped, long texts cut, numbers as
// written, one line per error.

#include "CliTestSupport.h"

namespace {

using namespace cli_test;

// Every error is one line, and every line is printable text.
void ExpectOneReadableLine(const std::string& err, std::size_t maxBytes) {
  // Asserted first, because the find below would be meaningless on an empty text.
  ASSERT_FALSE(err.empty());
  // find returns the first newline, so this holds only when exactly one newline exists and it is
  // the last byte.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err.substr(0, 400);
  // The bound covers the whole line, so a 10 MB input must have been cut to pass.
  EXPECT_LE(err.size(), maxBytes) << err.substr(0, 400);
  // Every byte but the final newline is checked. The cast makes bytes of 0x80 and above (UTF-8,
  // such as "…") pass, while controls below 0x20 and DEL fail.
  for (char c : err.substr(0, err.size() - 1))
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << err.substr(0, 400);
}

// SetUp writes the preset bank and keeps its dump as the JSON that each test edits and builds.
class OutsideText : public CliFolder {
 protected:
  void SetUp() override {
    CliFolder::SetUp();
    WriteRecord("DrumStyles.cfg", *PresetDrumBank());
    const TRun dump = Run({"dump", PathOf("DrumStyles.cfg")});
    ASSERT_EQ(dump.Status, 0) << dump.Err;
    Json = dump.Out;
  }

  // The bank's JSON with the first `from` replaced by `to`, built.
  TRun BuildWith(const std::string& from, const std::string& to) {
    // A copy, so every call starts from the unedited dump.
    std::string text = Json;
    // Only the first occurrence is replaced. For "\"volume\": 9" that is drumStyles[0].tracks[0],
    // as the duplicate-key paths below show.
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // A missing `from` fails the test, but the unchanged text is still built.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    std::ofstream(PathOf("in.json"), std::ios::binary) << text;
    // Each refusal below is also checked to leave no out.cfg behind.
    return Run({"build", PathOf("in.json"), PathOf("out.cfg")});
  }

  std::string Json;
};

TEST_F(OutsideText, LongTextsAreCutToALine) {
  // Ten million bytes against a 600-byte line limit: every error quoting it must cut it.
  const std::string huge(10'000'000, 'A');
  struct Case {
    const char* Name;
    std::string From, To;
    const char* Says;
  };
  // Each case puts the huge text where a different check refuses it. The name is too long; the key
  // is unknown; a \x01 byte inside the string makes the text not JSON; the pattern holds letters
  // other than X and -.
  const Case cases[] = {
      {"a 10 MB name", "\"name\": \"", "\"name\": \"" + huge, "GBK bytes, at most"},
      {"a 10 MB key", "\"timeSignature\"", "\"" + huge + "\": 1, \"timeSignature\"",
       "unknown field"},
      {"a 10 MB value not JSON", "\"name\": \"", "\"name\": \"" + huge + "\x01", "not JSON"},
      {"a 10 MB pattern", "\"steps\": \"", "\"steps\": \"" + huge, "only X, -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRun run = BuildWith(c.From, c.To);
    EXPECT_EQ(run.Status, 2);
    ExpectOneReadableLine(run.Err, 600);
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err.substr(0, 400);
    // The kept start of the text is followed by the cut mark.
    EXPECT_NE(run.Err.find("AAAA…"), std::string::npos) << run.Err.substr(0, 400);
    EXPECT_FALSE(std::filesystem::exists(PathOf("out.cfg")));
  }
  // A long file name keeps its start and its end.
  const std::string longName = std::string(1000, 'd') + "-end.cfg";
  // A name of about a thousand characters for a file that does not exist.
  const TRun run = Run({"list", PathOf(longName)});
  EXPECT_EQ(run.Status, 2);
  ExpectOneReadableLine(run.Err, 600);
  // The name is cut in the middle: "…" marks the cut, and the end "-end.cfg" survives.
  EXPECT_NE(run.Err.find("…"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("-end.cfg: no such file"), std::string::npos) << run.Err;
}

TEST_F(OutsideText, ControlCharactersAreShownEscaped) {
  auto bank = PresetDrumBank();
  // The explicit length of 12 keeps the embedded NUL. The bytes are ESC, "[2Jwipe", NUL, "x", a
  // backslash and "n", so the name ends in a backslash and a letter, not a newline.
  bank->DrumStyles[2].Name.Assign(std::string("\x1b[2Jwipe\0x\\n", 12));
  WriteRecord("Odd.cfg", *bank);
  struct Case {
    std::vector<std::string> Args;
    const char* Shows;
  };
  const Case cases[] = {
      {{"list", PathOf("Odd.cfg")}, "  \\x1b[2Jwipe\\x00x\\n\n"},
      {{"show", PathOf("Odd.cfg"), "3"}, "Drum style 3: \\x1b[2Jwipe\\x00x\\n\n"},
      {{"diff", PathOf("DrumStyles.cfg"), PathOf("Odd.cfg")}, "\\u001b[2Jwipe\\u0000x\\\\n\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    const TRun run = Run(c.Args);
    // Up to 1, because diff exits 1 when the banks differ while list and show exit 0.
    EXPECT_LE(run.Status, 1) << run.Err;
    EXPECT_NE(run.Out.find(c.Shows), std::string::npos) << run.Out;
    // No raw ESC or NUL reaches standard output from any of the three.
    EXPECT_EQ(run.Out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.Out.find('\0'), std::string::npos);
  }
  // dump stays JSON, byte for byte what it was: its own escapes.
  const TRun dump = Run({"dump", PathOf("Odd.cfg")});
  ASSERT_EQ(dump.Status, 0);
  // Dump writes the same JSON escapes as diff.
  EXPECT_NE(dump.Out.find("\"name\": \"\\u001b[2Jwipe\\u0000x\\\\n\""), std::string::npos);
  // A file name with control characters, in an error line.
  const TRun run = Run({"list", PathOf("bad\x1b[31mname\x7f.cfg")});
  EXPECT_EQ(run.Status, 2);
  ExpectOneReadableLine(run.Err, 400);
  // Both control bytes come back as \x escapes inside the one error line.
  EXPECT_NE(run.Err.find("bad\\x1b[31mname\\x7f.cfg: no such file"), std::string::npos) << run.Err;
}

TEST_F(OutsideText, NumbersAreQuotedAsWritten) {
  struct Case {
    const char* Written;
    const char* Says;
  };
  // Each text replaces the 9, and the error quotes the text as written, not a parsed value. Whole
  // numbers up to 18446744073709551615, and down to -9223372036854775808, are reported as out of
  // range. The longer number, the exponent and the fraction are reported as not whole numbers.
  const Case cases[] = {
      {"18446744073709551615", "\"volume\": 18446744073709551615 is out of range 0..9"},
      {"9223372036854775808", "\"volume\": 9223372036854775808 is out of range 0..9"},
      {"-9223372036854775808", "\"volume\": -9223372036854775808 is out of range 0..9"},
      {"99999999999999999999999", "\"volume\": 99999999999999999999999 is not a whole number"},
      {"1e3", "\"volume\": 1e3 is not a whole number"},
      {"2.5", "\"volume\": 2.5 is not a whole number"},
      {"10", "\"volume\": 10 is out of range 0..9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Written);
    const TRun run = BuildWith("\"volume\": 9", std::string("\"volume\": ") + c.Written);
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
  }
  // "-0" is a zero, refused where zero is.
  const TRun zero = BuildWith("\"enabled\": true", "\"enabled\": true, \"enabledByte\": -0");
  EXPECT_NE(zero.Err.find("\"enabledByte\": -0 is out of range 2..255"), std::string::npos)
      << zero.Err;

  // Command-line values are echoed as typed.
  const std::pair<std::vector<std::string>, const char*> options[] = {
      {{"--tempo", "300"}, "tempo 300 is out of range 30..240\n"},
      {{"--tempo", "2.5e2"}, "tempo 2.5e2 is out of range 30..240\n"},
      {{"--tempo", "29.99"}, "tempo 29.99 is out of range 30..240\n"},
      {{"--repeat", "0"}, "repeat 0 is out of range 1..10000\n"},
      {{"--repeat", "10001"}, "repeat 10001 is out of range 1..10000\n"},
  };
  // Each option is appended to an otherwise valid export-midi command, so the option alone is at
  // fault.
  for (const auto& [args, says] : options) {
    SCOPED_TRACE(args[1]);
    std::vector<std::string> all{"export-midi", PathOf("DrumStyles.cfg"), "1", PathOf("o.mid")};
    all.insert(all.end(), args.begin(), args.end());
    const TRun run = Run(all);
    EXPECT_EQ(run.Status, 2);
    // The whole of standard error is compared: one prefixed line and nothing more.
    EXPECT_EQ(run.Err, std::string("velmora-styles: ") + says);
  }
}

TEST_F(OutsideText, DuplicateKeysAreRefusedWithTheirPath) {
  struct Case {
    std::string From, To;
    const char* Says;
  };
  // Each error gives the key's path. A top-level key has none; the last case's duplicate sits
  // inside "odd", which is not a bank field, and is still reported by its path.
  const Case cases[] = {
      {"\"format\"", "\"format\": \"DrumStyles.cfg\", \"format\"", "in.json: duplicate key \"format\""},
      {"\"twoBars\": false", "\"twoBars\": false, \"twoBars\": true",
       "in.json: drumStyles[0]: duplicate key \"twoBars\""},
      {"\"volume\": 9", "\"volume\": 9, \"volume\": 3",
       "in.json: drumStyles[0].tracks[0]: duplicate key \"volume\""},
      {"\"name\"", "\"name\": \"x\", \"odd\": {\"a\": [{\"b\": 1, \"b\": 2}]}, \"name\"",
       "in.json: drumStyles[0].odd.a[0]: duplicate key \"b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Says);
    const TRun run = BuildWith(c.From, c.To);
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    EXPECT_FALSE(std::filesystem::exists(PathOf("out.cfg")));
  }
  // Nested past any bank, or larger than any: refused, not a stack overflow.
  std::ofstream(PathOf("deep.json")) << std::string(1'000'000, '[') << std::string(1'000'000, ']');
  const TRun deep = Run({"build", PathOf("deep.json"), PathOf("out.cfg")});
  EXPECT_EQ(deep.Status, 2);
  EXPECT_NE(deep.Err.find("nested deeper than"), std::string::npos) << deep.Err;
  {
    // The inner scope closes the stream, so the file is complete before build reads it.
    std::ofstream big(PathOf("big.json"));
    // 40 << 20 is 41,943,040 bytes of x in one string.
    big << "[\"" << std::string(40 << 20, 'x') << "\"]";
  }
  const TRun big = Run({"build", PathOf("big.json"), PathOf("out.cfg")});
  EXPECT_EQ(big.Status, 2);
  EXPECT_NE(big.Err.find("larger than"), std::string::npos) << big.Err;
}

// A font that does not load: our one line with FluidSynth's own reason, and
// nothing of what FluidSynth or GLib said on the way.
TEST_F(OutsideText, ASoundFontThatFailsSaysWhyInOneLine) {
  const std::string timGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  // The test is skipped where this font file is absent.
  if (!std::filesystem::exists(timGm)) GTEST_SKIP() << "TimGM6mb is not installed";
  const std::string font = ReadText(timGm);
  std::string damaged = font;
  // The first 12 bytes are kept and bytes 12 to 399 are rewritten. As the expected messages show,
  // this file then fails in loading, while plain text is refused earlier with a different message.
  for (std::size_t i = 12; i < 400; ++i) damaged[i] = static_cast<char>(damaged[i] * 7 + 1);
  // Only the first 100000 bytes of the font.
  std::ofstream(PathOf("truncated.sf2"), std::ios::binary) << font.substr(0, 100000);
  std::ofstream(PathOf("damaged.sf2"), std::ios::binary) << damaged;
  std::ofstream(PathOf("text.sf2")) << "not a sound font at all";
  struct Case {
    const char* File;
    const char* Says;
  };
  const Case cases[] = {
      {"truncated.sf2", "could not load the sound font "},
      {"damaged.sf2", "could not load the sound font "},
      {"text.sf2", "not a usable sound font: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    const TRun run = Run({"render", PathOf("DrumStyles.cfg"), "1", PathOf("o.wav"), "--soundfont",
                          PathOf(c.File)});
    EXPECT_EQ(run.Status, 2);
    ExpectOneReadableLine(run.Err, 400);
    const std::string start = std::string("velmora-styles: ") + c.Says + PathOf(c.File);
    // rfind at position 0 returns 0 only when the error begins with the message prefix and the
    // font's path.
    EXPECT_EQ(run.Err.rfind(start, 0), 0u) << run.Err;
    // A reason follows the name.
    EXPECT_GT(run.Err.size(), start.size() + 8) << run.Err;
    // No log lines from the sound-font library or GLib appear on standard error.
    EXPECT_EQ(run.Err.find("CRITICAL"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("fluidsynth:"), std::string::npos) << run.Err;
  }
}

}  // namespace
