// The one way out for every output: each kind of target gets what it should
// (a regular file replaced whole, a link kept, a FIFO and a device written in
// place, a folder or a read-only file refused), nothing laid at a temporary
// name is ever followed, and an output that is one of the inputs is told.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "OutputTargets.h"
#include "StyleTestSupport.h"
#include "styles/OutputFile.h"
#include "styles/RecordFile.h"

namespace {

using namespace output_targets;
namespace fs = std::filesystem;

const std::string kNew = "new bytes\n";
const std::string kOld = "old bytes, longer than the new ones\n";

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

struct TOutputCase {
  const char* Name;
  // Makes the target in folder; returns it (empty: not possible here, skipped).
  std::function<fs::path(const fs::path& folder)> Make;
  const char* Refusal;  // nullptr: written; else what the reason says
  // Checks what is left, given the folder.
  std::function<void(const fs::path& folder)> Check;
};

void PrintTo(const TOutputCase& c, std::ostream* os) { *os << c.Name; }

// Names in folder other than those the case made.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

const TOutputCase kCases[] = {
    {"NewFile", [](const fs::path& f) { return f / "out"; }, nullptr,
     [](const fs::path& f) {
       EXPECT_EQ(ReadText(f / "out"), kNew);
       EXPECT_EQ(Names(f), std::vector<std::string>{"out"});
     }},
    {"RegularFile",
     [](const fs::path& f) {
       WriteText(f / "out", kOld);
       fs::permissions(f / "out", fs::perms::owner_read | fs::perms::owner_write);
       return f / "out";
     },
     nullptr,
     [](const fs::path& f) {
       EXPECT_EQ(ReadText(f / "out"), kNew);
       EXPECT_EQ(fs::status(f / "out").permissions(), fs::perms::owner_read | fs::perms::owner_write);
       EXPECT_EQ(Names(f), std::vector<std::string>{"out"});
     }},
    {"LinkToFile",
     [](const fs::path& f) {
       WriteText(f / "real", kOld);
       fs::create_symlink("real", f / "out");
       return f / "out";
     },
     nullptr,
     [](const fs::path& f) {
       EXPECT_TRUE(fs::is_symlink(fs::symlink_status(f / "out")));
       EXPECT_EQ(ReadText(f / "real"), kNew);
       EXPECT_EQ(Names(f), (std::vector<std::string>{"out", "real"}));
     }},
    {"CharDevice", [](const fs::path& f) { return CharDevice(f, "null", 3); }, nullptr,
     [](const fs::path& f) {
       if (::geteuid() == 0) {
         EXPECT_EQ(DeviceOf(f / "null"), makedev(1, 3));
       }
       EXPECT_EQ(DeviceOf("/dev/null"), makedev(1, 3));
     }},
    {"FullDevice", [](const fs::path& f) { return CharDevice(f, "full", 7); }, "磁盘空间不足",
     [](const fs::path& f) {
       if (::geteuid() == 0) {
         EXPECT_EQ(DeviceOf(f / "full"), makedev(1, 7));
       }
       EXPECT_EQ(DeviceOf("/dev/full"), makedev(1, 7));
     }},
    {"Folder",
     [](const fs::path& f) {
       fs::create_directory(f / "out");
       return f / "out";
     },
     "文件夹",
     [](const fs::path& f) {
       EXPECT_TRUE(fs::is_directory(f / "out"));
       EXPECT_TRUE(fs::is_empty(f / "out"));
     }},
    {"ReadOnlyFile",
     [](const fs::path& f) {
       WriteText(f / "out", kOld);
       fs::permissions(f / "out", fs::perms::owner_read);
       return f / "out";
     },
     "不可写",
     [](const fs::path& f) {
       EXPECT_EQ(ReadText(f / "out"), kOld);
       EXPECT_EQ(Names(f), std::vector<std::string>{"out"});
     }},
};

class OutputFileCases : public TempProgramFolder,
                        public ::testing::WithParamInterface<TOutputCase> {};

TEST_P(OutputFileCases, EachTargetGetsWhatItShould) {
  const TOutputCase& c = GetParam();
  const fs::path target = c.Make(Folder);
  if (target.empty()) GTEST_SKIP() << "no device nodes can be made here";
  const std::string reason = WriteWholeFile(target, kNew.data(), kNew.size());
  if (c.Refusal == nullptr) {
    EXPECT_EQ(reason, "");
  } else {
    EXPECT_NE(reason.find(c.Refusal), std::string::npos) << reason;
  }
  c.Check(Folder);
}

INSTANTIATE_TEST_SUITE_P(Table, OutputFileCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

class OutputFile : public TempProgramFolder {};

// A FIFO (also behind a link) is written in place: it stays a FIFO, and the
// program at its other end reads exactly the bytes.
TEST_F(OutputFile, AFifoStaysAFifoAndItsReaderGetsTheBytes) {
  ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", PathOf("link"));
  for (const char* name : {"fifo", "link"}) {
    SCOPED_TRACE(name);
    TFifoReader reader(PathOf("fifo"));
    EXPECT_EQ(WriteWholeFile(PathOf(name), kNew.data(), kNew.size()), "");
    EXPECT_EQ(reader.Finish(), kNew);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(PathOf("fifo"))));
  }
  EXPECT_EQ(Names(Folder), (std::vector<std::string>{"fifo", "link"}));
}

// A reader that goes away makes the write fail with a reason; the program
// is not ended by SIGPIPE.
TEST_F(OutputFile, AFifoWhoseReaderLeavesIsAFailedWrite) {
  ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0600), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(PathOf("fifo").c_str(), O_RDONLY);
    char byte;
    (void)!::read(fd, &byte, 1);
    _exit(0);  // one byte read, then gone
  }
  ASSERT_GT(child, 0);
  TOutputFile out;
  ASSERT_EQ(out.Open(PathOf("fifo")), "");
  EXPECT_TRUE(out.InPlace());
  ASSERT_EQ(out.Write("x", 1), "");
  ::waitpid(child, nullptr, 0);
  const std::string block(1 << 20, 'x');
  std::string reason;
  for (int i = 0; i < 8 && reason.empty(); ++i) reason = out.Write(block.data(), block.size());
  EXPECT_NE(reason, "");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(PathOf("fifo"))));
}

// The temporary name cannot be foretold: links laid at every name a counter
// would give are neither followed nor in the way, and their target stays.
TEST_F(OutputFile, LinksLaidAtTemporaryNamesAreNeverFollowed) {
  WriteText(PathOf("victim"), kOld);
  WriteText(PathOf("out"), kOld);
  const std::string prefix = "out.tmp" + std::to_string(::getpid()) + "-";
  for (int n = 0; n < 300; ++n)
    fs::create_symlink(PathOf("victim"), PathOf((prefix + std::to_string(n)).c_str()));
  for (int round = 0; round < 3; ++round)
    ASSERT_EQ(WriteWholeFile(PathOf("out"), kNew.data(), kNew.size()), "");
  EXPECT_EQ(ReadText(PathOf("out")), kNew);
  EXPECT_EQ(ReadText(PathOf("victim")), kOld);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(PathOf((prefix + "0").c_str()))));
  EXPECT_EQ(Names(Folder).size(), 302u);
}

// An output abandoned before its commit leaves the target as it was and no
// temporary file; a dead process's leftover with the random tag goes too.
TEST_F(OutputFile, AnAbandonedOutputLeavesNothing) {
  WriteText(PathOf("out"), kOld);
  const pid_t gone = ::fork();
  if (gone == 0) _exit(0);
  ::waitpid(gone, nullptr, 0);
  WriteText(PathOf(("out.tmp" + std::to_string(gone) + "-9f3ac0de12b4a577").c_str()), "x");
  {
    TOutputFile out;
    ASSERT_EQ(out.Open(PathOf("out")), "");
    EXPECT_FALSE(out.InPlace());
    ASSERT_EQ(out.Write(kNew.data(), kNew.size()), "");
  }
  EXPECT_EQ(ReadText(PathOf("out")), kOld);
  EXPECT_EQ(Names(Folder), std::vector<std::string>{"out"});
}

// Same file: by device and inode, through links and hard links.
TEST_F(OutputFile, AnInputIsKnownThroughLinks) {
  WriteText(PathOf("input"), kOld);
  WriteText(PathOf("other"), kOld);
  fs::create_symlink("input", PathOf("soft"));
  fs::create_hard_link(PathOf("input"), PathOf("hard"));
  const std::vector<fs::path> inputs{PathOf("other"), PathOf("input")};
  struct {
    const char* Out;
    bool Input;
  } const cases[] = {{"input", true}, {"soft", true}, {"hard", true},
                     {"other", true}, {"missing", false}, {".", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Out);
    const fs::path* in = InputNamedBy(PathOf(c.Out), inputs);
    EXPECT_EQ(in != nullptr, c.Input);
  }
  EXPECT_EQ(*InputNamedBy(PathOf("soft"), inputs), PathOf("input"));
  EXPECT_EQ(InputNamedBy(PathOf("input"), {}), nullptr);
}

}  // namespace
