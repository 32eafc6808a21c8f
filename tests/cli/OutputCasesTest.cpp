// Every output of velmora-styles through the real program: each kind of
// target gets what it should, an output that is one of the command's inputs
// (the sound font included) is refused before anything is written, standard
// output that cannot be written is an error, and a render longer than a WAV
// file can hold is refused at once while a long one streams.

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>

#include "CliTestSupport.h"
#include "synth/SoundFont.h"
#include "synth/WavFile.h"
#include "tests/styles/OutputTargets.h"

namespace {

using namespace cli_test;
using namespace output_targets;
namespace fs = std::filesystem;

const std::string kOld = "old bytes\n";

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

class OutputCases : public CliFolder {
 protected:
  void SetUp() override {
    CliFolder::SetUp();
    WriteRecord("DrumStyles.cfg", *PresetDrumBank());
    Bank = PathOf("DrumStyles.cfg");
    const TRun dump = Run({"dump", Bank});
    ASSERT_EQ(dump.Status, 0) << dump.Err;
    Json = dump.Out;
  }

  // Runs velmora-styles with standard output going to stdoutPath.
  TRun RunTo(const std::vector<std::string>& args, const std::string& stdoutPath) const {
    std::string command = VELMORA_STYLES;
    for (const std::string& arg : args) command.append(" ").append(Quote(arg));
    const std::string err = PathOf(".stderr");
    command.append(" >").append(Quote(stdoutPath)).append(" 2>").append(Quote(err));
    const int raw = std::system(command.c_str());
    TRun run;
    run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.Err = ReadText(err);
    return run;
  }

  std::string Bank;
  std::string Json;  // what dump writes
};

struct TTarget {
  const char* Name;
  std::function<fs::path(const fs::path& folder)> Make;  // empty: not possible here
  const char* Refusal;                                    // nullptr: written
  std::function<void(const fs::path& folder, const std::string& json)> Check;
};

// dump BANK OUT, into each kind of target.
TEST_F(OutputCases, EachKindOfTargetGetsWhatItShould) {
  const TTarget targets[] = {
      {"regular file",
       [](const fs::path& f) {
         std::ofstream(f / "out.json") << kOld;
         return f / "out.json";
       },
       nullptr,
       [](const fs::path& f, const std::string& json) {
         EXPECT_EQ(ReadText(f / "out.json"), json);
       }},
      {"link to a file",
       [](const fs::path& f) {
         std::ofstream(f / "real.json") << kOld;
         fs::create_symlink("real.json", f / "link.json");
         return f / "link.json";
       },
       nullptr,
       [](const fs::path& f, const std::string& json) {
         EXPECT_TRUE(fs::is_symlink(fs::symlink_status(f / "link.json")));
         EXPECT_EQ(ReadText(f / "real.json"), json);
       }},
      {"null device", [](const fs::path& f) { return CharDevice(f, "null", 3); }, nullptr,
       [](const fs::path&, const std::string&) {
         EXPECT_EQ(DeviceOf("/dev/null"), makedev(1, 3));
       }},
      {"full device", [](const fs::path& f) { return CharDevice(f, "full", 7); }, "磁盘空间不足",
       [](const fs::path&, const std::string&) {
         EXPECT_EQ(DeviceOf("/dev/full"), makedev(1, 7));
       }},
      {"folder",
       [](const fs::path& f) {
         fs::create_directory(f / "folder");
         return f / "folder";
       },
       "文件夹",
       [](const fs::path& f, const std::string&) { EXPECT_TRUE(fs::is_empty(f / "folder")); }},
      {"read-only file",
       [](const fs::path& f) {
         std::ofstream(f / "ro.json") << kOld;
         fs::permissions(f / "ro.json", fs::perms::owner_read);
         return f / "ro.json";
       },
       "不可写",
       [](const fs::path& f, const std::string&) { EXPECT_EQ(ReadText(f / "ro.json"), kOld); }},
  };
  for (const TTarget& t : targets) {
    SCOPED_TRACE(t.Name);
    const fs::path out = t.Make(Folder);
    if (out.empty()) continue;  // no device nodes here
    const TRun run = Run({"dump", Bank, out.string()});
    if (t.Refusal == nullptr) {
      EXPECT_EQ(run.Status, 0) << run.Err;
    } else {
      EXPECT_EQ(run.Status, 2);
      EXPECT_NE(run.Err.find(t.Refusal), std::string::npos) << run.Err;
      EXPECT_NE(run.Err.find(out.string()), std::string::npos) << run.Err;
    }
    t.Check(Folder, Json);
  }
}

// A FIFO is written in place by every command that writes a file; its
// reader gets what a regular file would hold.
TEST_F(OutputCases, AFifoStaysAFifoAndItsReaderGetsTheFile) {
  ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0600), 0);
  std::vector<std::vector<std::string>> commands = {
      {"dump", Bank}, {"export-midi", Bank, "1"}, {"build", PathOf("bank.json")}};
  std::ofstream(PathOf("bank.json")) << Json;
  if (!FindSoundFont(DefaultSoundFontPaths()).empty())
    commands.push_back({"render", Bank, "1", "--repeat", "2"});
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    // The same command into a regular file, then into the FIFO.
    auto with = [&](const std::string& out) {
      std::vector<std::string> args = command;
      args.insert(args.begin() + (command[0] == "render" || command[0] == "export-midi" ? 3 : 2),
                  out);
      return args;
    };
    const TRun plain = Run(with(PathOf("plain")));
    ASSERT_EQ(plain.Status, 0) << plain.Err;
    TFifoReader reader(PathOf("fifo"));
    const TRun run = Run(with(PathOf("fifo")));
    EXPECT_EQ(run.Status, 0) << run.Err;
    const std::string& got = reader.Finish();
    EXPECT_EQ(got.size(), ReadText(PathOf("plain")).size());
    EXPECT_TRUE(got == ReadText(PathOf("plain")));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(PathOf("fifo"))));
  }
}

// Standard output that takes nothing (/dev/full) fails every command that
// prints, with a message, instead of passing for a whole result.
TEST_F(OutputCases, StandardOutputThatCannotBeWrittenIsAnError) {
  const fs::path full = CharDevice(Folder, "full", 7);
  if (full.empty()) GTEST_SKIP() << "no device nodes can be made here";
  std::ofstream(PathOf("zero.cfg"), std::ios::binary) << std::string(ReadText(Bank).size(), '\0');
  const std::vector<std::string> printing[] = {{"dump", Bank},
                                               {"list", Bank},
                                               {"show", Bank, "1"},
                                               {"diff", Bank, PathOf("zero.cfg")},
                                               {"--help"}};
  for (const std::vector<std::string>& args : printing) {
    SCOPED_TRACE(args[0]);
    const TRun run = RunTo(args, full.string());
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find("standard output"), std::string::npos) << run.Err;
  }
  // The same commands into a file that takes them succeed.
  EXPECT_EQ(RunTo({"dump", Bank}, PathOf("out")).Status, 0);
  EXPECT_EQ(ReadText(PathOf("out")), Json);
}

// An input reached by any name (a link, a hard link) is never an output;
// render's sound font is an input too. Nothing is written.
TEST_F(OutputCases, AnInputIsNeverWrittenOverByAnyName) {
  const std::string font = FindSoundFont(DefaultSoundFontPaths());
  if (font.empty()) GTEST_SKIP() << "no GM sound font installed";
  fs::copy_file(font, PathOf("font.sf2"));
  fs::create_symlink("font.sf2", PathOf("font-link.wav"));
  fs::create_hard_link(Bank, PathOf("bank-hard.mid"));
  fs::create_symlink("DrumStyles.cfg", PathOf("bank-link.json"));
  const std::string fontBefore = ReadText(PathOf("font.sf2"));
  const std::string bankBefore = ReadText(Bank);
  const std::vector<std::string> cases[] = {
      {"render", Bank, "1", PathOf("font.sf2"), "--soundfont", PathOf("font.sf2")},
      {"render", Bank, "1", PathOf("font-link.wav"), "--soundfont", PathOf("font.sf2")},
      {"render", Bank, "1", PathOf("bank-hard.mid")},
      {"export-midi", Bank, "1", PathOf("bank-hard.mid")},
      {"dump", Bank, PathOf("bank-link.json")},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const TRun run = Run(args);
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find("is an input of this command"), std::string::npos) << run.Err;
  }
  EXPECT_TRUE(ReadText(PathOf("font.sf2")) == fontBefore);
  EXPECT_TRUE(ReadText(Bank) == bankBefore);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(PathOf("font-link.wav"))));
  // The system's font, played by default, is an input as well.
  const TRun run = Run({"render", Bank, "1", font});
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Err.find("is an input of this command"), std::string::npos) << run.Err;
}

// Every value in range, but 10000 passes of two bars at 30 BPM are 40 GB of
// audio: refused before anything is rendered, with the size it would need.
TEST_F(OutputCases, ARenderAWavFileCannotHoldIsRefusedAtOnce) {
  auto bank = PresetDrumBank();
  bank->DrumStyles[1].Beats = 4;
  bank->DrumStyles[1].TwoBars = 1;
  WriteRecord("DrumStyles.cfg", *bank);
  // 32 steps of 500 ms, 10000 times, and the tail, at 4 bytes a frame.
  const std::uint64_t needed = (32ull * 500 * 10000 + 2000) * 64 * 4;
  ASSERT_GT(needed, kMaxWavDataBytes);
  const TRun run =
      Run({"render", Bank, "2", PathOf("o.wav"), "--tempo", "30", "--repeat", "10000"});
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Err.find(std::to_string(needed)), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find(std::to_string(kMaxWavDataBytes)), std::string::npos) << run.Err;
  EXPECT_FALSE(fs::exists(PathOf("o.wav")));
}

// A render of ten minutes streams to its file: the header tells the length,
// and the file holds exactly that.
TEST_F(OutputCases, ALongRenderHasItsWholeLengthAndAHeaderThatSaysIt) {
  if (FindSoundFont(DefaultSoundFontPaths()).empty()) GTEST_SKIP() << "no GM sound font";
  auto bank = PresetDrumBank();
  bank->DrumStyles[0].Beats = 4;
  bank->DrumStyles[0].TwoBars = 0;
  WriteRecord("DrumStyles.cfg", *bank);
  // 16 steps of 75 ms (200 BPM), 500 times, and the 2 s tail.
  const std::uint64_t frames = (16ull * 75 * 500 + 2000) * 64;
  const TRun run =
      Run({"render", Bank, "1", PathOf("long.wav"), "--tempo", "200", "--repeat", "500"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string bytes = ReadText(PathOf("long.wav"));
  ASSERT_EQ(bytes.size(), 44 + frames * 4);
  EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(Le32(bytes, 4), 36 + frames * 4);
  EXPECT_EQ(bytes.compare(36, 4, "data"), 0);
  EXPECT_EQ(Le32(bytes, 40), frames * 4);
  // Sound throughout, the last pass too: no block was lost or left silent.
  int lastPeak = 0;
  for (std::size_t at = bytes.size() - 64 * 4 * 3000; at + 1 < bytes.size(); at += 2) {
    std::int16_t sample = 0;
    std::memcpy(&sample, bytes.data() + at, 2);
    lastPeak = std::max(lastPeak, std::abs(int{sample}));
  }
  EXPECT_GT(lastPeak, 1000);
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder), {}), 4);  // bank, long.wav, .stdout, .stderr
}

}  // namespace
