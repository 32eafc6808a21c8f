// Saves under hostile conditions: a save either leaves the expected new
// DrumStyles.cfg or the old one byte for byte, and a killed save leaves no
// temporary file behind once the next save has run.
//
// Each fault runs in a forked child: the file size limit, a dropped user (root
// ignores permission bits) and a private small tmpfs (a real full disk) must
// not reach the test process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "StyleTestSupport.h"
#include "styles/DrumStyleFile.h"
#include "styles/Presets.h"
#include "styles/StyleBank.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kFileSize = sizeof(TDrumStyleBankType);
// Slot 13 starts far past the 1000-byte Short file and the 129-byte HeaderOnly file, so saving it
// must grow them.
constexpr int kSlot = 13;
const std::size_t kSlotOffset = DrumStyleFileOffset(kSlot);
// The uid and gid a root child switches to so that permission bits apply to it.
constexpr uid_t kNobody = 65534;

// Which file exists in the folder before the save.
enum class FileKind { None, HeaderOnly, Short, Full };
// The fault set up in the child before saving; the ReadOnlyFolder variants combine the read-only
// folder with the size limit or a full disk.
enum class Fault {
  Success,
  HalfWay,   // the write stops inside slot 13 (file size limit)
  DiskFull,  // a real full file system
  ReadOnlyFile,
  ReadOnlyFolder,  // a writable file: saved in place
  ReadOnlyFolderHalfWay,
  ReadOnlyFolderDiskFull,
};

const char* KindName(FileKind kind) {
  switch (kind) {
    case FileKind::None:
      return "NoFile";
    case FileKind::HeaderOnly:
      return "HeaderOnly";
    case FileKind::Short:
      return "Short";
    case FileKind::Full:
      return "Full";
  }
  return "?";
}

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::Success:
      return "Success";
    case Fault::HalfWay:
      return "HalfWay";
    case Fault::DiskFull:
      return "DiskFull";
    case Fault::ReadOnlyFile:
      return "ReadOnlyFile";
    case Fault::ReadOnlyFolder:
      return "ReadOnlyFolder";
    case Fault::ReadOnlyFolderHalfWay:
      return "ReadOnlyFolderHalfWay";
    case Fault::ReadOnlyFolderDiskFull:
      return "ReadOnlyFolderDiskFull";
  }
  return "?";
}

// Lets gtest print the parameters by name in failure messages.
void PrintTo(FileKind kind, std::ostream* os) { *os << KindName(kind); }
void PrintTo(Fault fault, std::ostream* os) { *os << FaultName(fault); }

// These predicates let SaveInChild set up each part of a combined fault through the same branch as
// the single fault.
bool ReadOnlyFolder(Fault f) {
  return f == Fault::ReadOnlyFolder || f == Fault::ReadOnlyFolderHalfWay ||
         f == Fault::ReadOnlyFolderDiskFull;
}
bool HalfWay(Fault f) { return f == Fault::HalfWay || f == Fault::ReadOnlyFolderHalfWay; }
bool DiskFull(Fault f) { return f == Fault::DiskFull || f == Fault::ReadOnlyFolderDiskFull; }

// Seeds 21 and 22 give the two noise files distinct contents; HeaderOnly is a bare header with the
// text "Other".
std::optional<Bytes> OldFile(FileKind kind) {
  switch (kind) {
    case FileKind::None:
      return std::nullopt;
    case FileKind::HeaderOnly: {
      Bytes header(129, 0);
      header[0] = 5;
      std::memcpy(&header[1], "Other", 5);
      return header;
    }
    case FileKind::Short:
      return NoiseBytes(1000, 21);
    case FileKind::Full:
      return NoiseBytes(kFileSize, 22);
  }
  return std::nullopt;
}

// What the child saw: the save's outcome and the folder afterwards.
struct TChildReport {
  // The enumerator values 0, 1 and 2 are the numbers SaveInChild writes and Run decodes.
  enum { Ran, Unavailable, SetupFailed } Status = SetupFailed;
  std::string Note;  // why it did not run
  bool Ok = false;
  std::string Reason;
  // Empty when no file exists after the save.
  std::optional<Bytes> File;
  // The drum styles file and the disk filler are left out, so anything here is a leftover of the
  // save.
  std::vector<std::string> Others;  // every other name left in the folder
};

class TPipeWriter {
 public:
  explicit TPipeWriter(int fd) : Fd(fd) {}
  // Loops because write may take fewer bytes than asked; on an error the child exits with code 3,
  // cutting the report short.
  void Put(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(Fd, p, size);
      if (n <= 0) _exit(3);
      p += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  // Numbers go in this machine's byte order, which is fine as both ends run on it.
  void Put(std::uint32_t v) { Put(&v, sizeof v); }
  // Strings and byte blocks are sent as a 32-bit length followed by the bytes.
  void Put(const std::string& s) {
    Put(static_cast<std::uint32_t>(s.size()));
    Put(s.data(), s.size());
  }
  void Put(const Bytes& b) {
    Put(static_cast<std::uint32_t>(b.size()));
    Put(b.data(), b.size());
  }

 private:
  int Fd;
};

class TPipeReader {
 public:
  explicit TPipeReader(Bytes data) : Data(std::move(data)) {}
  // Reading past the end returns false and leaves out as it was.
  bool Get(void* out, std::size_t size) {
    if (Pos + size > Data.size()) return false;
    std::memcpy(out, Data.data() + Pos, size);
    Pos += size;
    return true;
  }
  // Yields 0 when fewer than four bytes remain.
  std::uint32_t U32() {
    std::uint32_t v = 0;
    Get(&v, sizeof v);
    return v;
  }
  std::string Str() {
    // On short data the string keeps its zero-filled contents.
    std::string s(U32(), '\0');
    Get(s.data(), s.size());
    return s;
  }
  Bytes Blob() {
    Bytes b(U32());
    Get(b.data(), b.size());
    return b;
  }

 private:
  Bytes Data;
  std::size_t Pos = 0;
};

// Runs body in a child and collects what it wrote into the pipe.
template <typename Body>
Bytes RunInChild(Body body) {
  // An empty result from a failed pipe decodes as status 0 with empty fields.
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  // The child runs body and exits with _exit, so no test teardown or exit handler runs twice.
  if (pid == 0) {
    ::close(fds[0]);
    TPipeWriter out(fds[1]);
    body(out);
    ::close(fds[1]);
    _exit(0);
  }
  ::close(fds[1]);
  // The parent closed its write end first, so read reports end of data once the child closed its
  // end or exited.
  Bytes all;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.insert(all.end(), buffer, buffer + n);
  }
  ::close(fds[0]);
  // Reaps the child so it does not remain as a zombie.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return all;
}

Bytes ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteAll(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

// A private tmpfs of a few pages over folder, visible to this child only.
bool MountSmallTmpfs(const std::filesystem::path& folder, std::string& note) {
  // Mounting needs root; the test is then skipped with this note.
  if (::geteuid() != 0) {
    note = "a full file system needs a private tmpfs mount (run as root)";
    return false;
  }
  // A new mount namespace with / made recursively private keeps the 128 KiB tmpfs from showing up
  // outside this child; mode 0777 lets a child that dropped to the nobody user write into it.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("velmora-full", folder.c_str(), "tmpfs", 0, "size=128k,mode=0777") != 0) {
    note = std::string("cannot mount a private tmpfs: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Takes every free block of the file system under folder.
bool FillDisk(const std::filesystem::path& folder) {
  // The filler file lives inside the tmpfs and is excluded from the report.
  const std::filesystem::path filler = folder / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 'f');
  for (;;) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n > 0) continue;
    // Only ENOSPC counts as a full disk; any other error makes the setup fail.
    const bool full = n < 0 && errno == ENOSPC;
    ::close(fd);
    if (!full) return false;
    break;
  }
  // Whatever part of a page is left: one byte at a time.
  const int tail = ::open(filler.c_str(), O_WRONLY | O_APPEND);
  // After the 4096-byte writes stop, single bytes take up what space remains.
  while (tail >= 0 && ::write(tail, "f", 1) == 1) {
  }
  if (tail >= 0) ::close(tail);
  return true;
}

// Parameterized over every pair of file kind and fault; Saved is the edited part written into slot
// 13.
class DrumStyleSaveFaults : public TempProgramFolder,
                            public ::testing::WithParamInterface<std::tuple<FileKind, Fault>> {
 protected:
  void SetUp() override {
    TempProgramFolder::SetUp();
    TPresetBankType presets;
    FillPresetBank(presets);
    BuildStyleLibrary(presets, *Library, Folder);
    Saved = BlankStyle().Main.Percuss;
    Saved.Name.AssignUtf8("保存的鼓点");
    Saved.Beats = 4;
    Saved.Tracks[0].Enabled = 1;
    Saved.Tracks[0].Note = 36;
    Saved.Tracks[0].Volume = 9;
    // Track 0 plays and stops on steps 0, 4, …, 28, eight steps of 32.
    for (int s = 0; s < 32; s += 4) Saved.Tracks[0].Play[s] = Saved.Tracks[0].Stop[s] = 1;
  }

  // The child's side: set up the file and the fault, save, report.
  void SaveInChild(FileKind kind, Fault fault, TPipeWriter& out) {
    // Each report starts with a status number and a note.
    auto report = [&](std::uint32_t status, const std::string& note) {
      out.Put(status);
      out.Put(note);
    };
    const std::filesystem::path file = PathOf(kDrumStylesFileName);
    std::string note;
    // The tmpfs is mounted over Folder before the old file is written, as the mount hides whatever
    // the folder held.
    if (DiskFull(fault) && !MountSmallTmpfs(Folder, note))
      return report(TChildReport::Unavailable, note);

    const std::optional<Bytes> old = OldFile(kind);
    if (old) {
      // Mode 0666 lets a child that dropped to the nobody user still write into the file in place.
      if (!WriteAll(file, *old) || ::chmod(file.c_str(), 0666) != 0)
        return report(TChildReport::SetupFailed, "cannot write the old file");
    }
    // Loading happens before the disk is filled and permissions change, so only the save meets the
    // fault.
    LoadDrumStyles(*Bank, *Library, Folder);
    Bank->DrumStyles[kSlot] = Saved;  // the editor commits before it saves

    if (DiskFull(fault) && !FillDisk(Folder)) return report(TChildReport::SetupFailed, "filler");
    // With no old file there is nothing to make read-only.
    if (fault == Fault::ReadOnlyFile && old && ::chmod(file.c_str(), 0444) != 0)
      return report(TChildReport::SetupFailed, "chmod file");
    if (ReadOnlyFolder(fault)) {
      if (::chmod(Folder.c_str(), 0555) != 0) return report(TChildReport::SetupFailed, "chmod");
      // Root ignores permission bits, so the child becomes the nobody user for the read-only
      // folder to take effect.
      if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        return report(TChildReport::SetupFailed, "cannot drop privileges");
    }
    if (HalfWay(fault)) {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      // The limit ends the file 300 bytes into slot 13: 129 + 13·603 + 300 = 8268 bytes if the
      // slots are laid out as the other tests check.
      limit.rlim_cur = kSlotOffset + 300;  // inside slot 13
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return report(TChildReport::SetupFailed, "rlimit");
    }

    const TSaveResult result = SaveDrumStyle(*Bank, Saved, kSlot, Folder);

    // After Ran come the save result, its reason, whether the file exists, its bytes and the
    // leftover names, in the order Run reads them.
    report(TChildReport::Ran, {});
    out.Put(result ? 1u : 0u);
    out.Put(result.Reason);
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    out.Put(exists ? 1u : 0u);
    if (exists) out.Put(ReadAll(file));
    std::vector<std::string> others;
    // The error_code overload keeps a folder the dropped user cannot list from throwing in the
    // child.
    for (const auto& entry : std::filesystem::directory_iterator(Folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (name != kDrumStylesFileName && name != "filler") others.push_back(name);
    }
    out.Put(static_cast<std::uint32_t>(others.size()));
    for (const std::string& name : others) out.Put(name);
  }

  TChildReport Run(FileKind kind, Fault fault) {
    // Fields are read in exactly the order SaveInChild wrote them.
    TPipeReader in(RunInChild([&](TPipeWriter& out) { SaveInChild(kind, fault, out); }));
    TChildReport r;
    const std::uint32_t status = in.U32();
    r.Status = status == 0   ? TChildReport::Ran
               : status == 1 ? TChildReport::Unavailable
                             : TChildReport::SetupFailed;
    r.Note = in.Str();
    if (r.Status != TChildReport::Ran) return r;
    r.Ok = in.U32() == 1;
    r.Reason = in.Str();
    if (in.U32() == 1) r.File = in.Blob();
    const std::uint32_t others = in.U32();
    for (std::uint32_t i = 0; i < others; ++i) r.Others.push_back(in.Str());
    return r;
  }

  // The file a successful save leaves.
  Bytes NewFile(FileKind kind) const {
    // With no old file the save writes the whole bank, so the expected file is a freshly loaded
    // bank with slot 13 replaced.
    const std::optional<Bytes> old = OldFile(kind);
    if (!old) {
      TDrumStyleBankType bank{};
      LoadDrumStyles(bank, *Library, {});
      bank.DrumStyles[kSlot] = Saved;
      return BytesOf(bank);
    }
    Bytes file = *old;
    // An old file ending before slot 13 is padded with zeros up to the slot's end; the 1000-byte
    // Short file grows to the slot offset plus 603.
    if (file.size() < kSlotOffset + sizeof Saved) file.resize(kSlotOffset + sizeof Saved, 0);
    std::memcpy(&file[kSlotOffset], &Saved, sizeof Saved);
    return file;
  }

  // Whether the save must succeed.
  static bool Succeeds(FileKind kind, Fault fault) {
    // A file absent at the start cannot be read-only, but also cannot be created in a read-only
    // folder.
    const bool exists = kind != FileKind::None;
    switch (fault) {
      case Fault::Success:
        return true;
      case Fault::HalfWay:
      case Fault::DiskFull:
      case Fault::ReadOnlyFolderHalfWay:
        return false;
      case Fault::ReadOnlyFile:  // nothing is read-only without a file
        return !exists;
      case Fault::ReadOnlyFolder:  // the file is written in place
        return exists;
      case Fault::ReadOnlyFolderDiskFull:  // in place, and only a full file needs no new block
        // Writing in place needs no new disk blocks only when the file already reaches past slot
        // 13.
        return kind == FileKind::Full;
    }
    return false;
  }

  std::unique_ptr<TAccompStyleFileType> Library = std::make_unique<TAccompStyleFileType>();
  std::unique_ptr<TDrumStyleBankType> Bank = std::make_unique<TDrumStyleBankType>();
  TDrumStyleType Saved{};
};

TEST_P(DrumStyleSaveFaults, LeavesTheNewFileOrExactlyTheOldOne) {
  const auto [kind, fault] = GetParam();
  const TChildReport r = Run(kind, fault);
  if (r.Status == TChildReport::Unavailable) GTEST_SKIP() << r.Note;
  ASSERT_EQ(r.Status, TChildReport::Ran) << r.Note;

  const std::optional<Bytes> old = OldFile(kind);
  // Otherwise the save must fail with a reason and leave the old file, or no file, exactly as it
  // was.
  if (Succeeds(kind, fault)) {
    EXPECT_TRUE(r.Ok) << r.Reason;
    EXPECT_TRUE(r.Reason.empty());
    ASSERT_TRUE(r.File.has_value());
    EXPECT_TRUE(*r.File == NewFile(kind)) << "the saved file differs from the expected one";
  } else {
    EXPECT_FALSE(r.Ok);
    EXPECT_FALSE(r.Reason.empty());
    ASSERT_EQ(r.File.has_value(), old.has_value());
    if (old) {
      ASSERT_EQ(r.File->size(), old->size());
      EXPECT_TRUE(*r.File == *old) << "the old file was changed";
    }
  }
  // In every case, failed or not, no temporary file may remain.
  EXPECT_EQ(r.Others, std::vector<std::string>{});
}

// Four file kinds times seven faults give 28 cases, named like Short_HalfWay.
INSTANTIATE_TEST_SUITE_P(Table, DrumStyleSaveFaults,
                         ::testing::Combine(::testing::Values(FileKind::None, FileKind::HeaderOnly,
                                                              FileKind::Short, FileKind::Full),
                                            ::testing::Values(Fault::Success, Fault::HalfWay,
                                                              Fault::DiskFull, Fault::ReadOnlyFile,
                                                              Fault::ReadOnlyFolder,
                                                              Fault::ReadOnlyFolderHalfWay,
                                                              Fault::ReadOnlyFolderDiskFull)),
                         [](const auto& info) {
                           return std::string(KindName(std::get<0>(info.param))) + "_" +
                                  FaultName(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------

class DrumStyleSave : public TempProgramFolder {
 protected:
  void SetUp() override {
    TempProgramFolder::SetUp();
    // The bank starts all zeros, so whole-file saves write known bytes.
    std::memset(Bank.get(), 0, sizeof *Bank);
  }

  // Generation g: the header says "gen <g>", the slots are noise from g.
  static void FillGeneration(TDrumStyleBankType& bank, std::uint32_t g) {
    // Seed g + 1 makes each generation's slot bytes different.
    const Bytes noise = NoiseBytes(sizeof bank.DrumStyles, g + 1);
    std::memcpy(&bank.DrumStyles, noise.data(), noise.size());
    bank.FileHeader.Assign("gen " + std::to_string(g));
  }

  // The generation the file holds whole, or -1 when it holds none.
  static long GenerationOf(const Bytes& file) {
    // A torn or foreign file yields -1; "gen 12" with the slots of generation 12 yields 12.
    if (file.size() != kFileSize) return -1;
    auto bank = std::make_unique<TDrumStyleBankType>();
    std::memcpy(bank.get(), file.data(), file.size());
    const std::string header(bank->FileHeader.Str());
    // Rejects a header without the "gen " prefix, with nothing after it, or with anything but
    // digits after it.
    if (header.rfind("gen ", 0) != 0 || header.size() == 4 ||
        header.find_first_not_of("0123456789", 4) != std::string::npos)
      return -1;
    const std::uint32_t g = static_cast<std::uint32_t>(std::stoul(header.substr(4)));
    auto expected = std::make_unique<TDrumStyleBankType>();
    FillGeneration(*expected, g);
    // The whole bank must match the regenerated one, so a mix of two generations counts as none.
    return std::memcmp(bank.get(), expected.get(), sizeof *bank) == 0 ? static_cast<long>(g) : -1;
  }

  std::vector<std::string> OtherNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
      const std::string name = entry.path().filename().string();
      if (name != kDrumStylesFileName) names.push_back(name);
    }
    return names;
  }

  std::unique_ptr<TDrumStyleBankType> Bank = std::make_unique<TDrumStyleBankType>();
};

// Each round kills a saving child at a random moment; the file must always hold one whole
// generation, and a final save must remove every leftover.
TEST_F(DrumStyleSave, KilledSavesLeaveOneWholeGenerationAndTheNextSaveTidiesUp) {
  FillGeneration(*Bank, 0);
  ASSERT_TRUE(SaveAllDrumStyles(*Bank, Folder));

  std::mt19937 random(11);
  std::uniform_int_distribution<int> delayUs(200, 20000);
  int leftoversSeen = 0;
  std::uint32_t next = 1;
  for (int round = 0; round < 150; ++round) {
    const std::uint32_t first = next;
    // Each round gets a block of a million generation numbers, so rounds never repeat one.
    next += 1000000;
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Whole-file saves, each followed by a single-slot save that writes the
      // same generation's slot again (through the same temporary file path).
      for (std::uint32_t g = first;; ++g) {
        FillGeneration(*Bank, g);
        SaveAllDrumStyles(*Bank, Folder);
        // The single-slot save writes back the value the slot already holds, so the file stays one
        // generation whether or not it completes.
        const int k = static_cast<int>(g % kDrumStyleCount);
        SaveDrumStyle(*Bank, Bank->DrumStyles[k], k, Folder);
      }
    }
    ASSERT_GT(pid, 0);
    // Waits 200 to 20000 microseconds, so kills land at different points of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);

    const long g = GenerationOf(ReadBytes(kDrumStylesFileName));
    ASSERT_GE(g, 0) << "round " << round << ": the file holds no whole generation";
    // Leftovers are only counted and printed here; the final save must remove them.
    leftoversSeen += static_cast<int>(OtherNames().size());
  }
  std::cout << "temporary files seen after kills (summed over rounds): " << leftoversSeen << "\n";

  FillGeneration(*Bank, 7);
  ASSERT_TRUE(SaveAllDrumStyles(*Bank, Folder));
  EXPECT_EQ(GenerationOf(ReadBytes(kDrumStylesFileName)), 7);
  // The whole-file save must remove every leftover the killed children left.
  EXPECT_EQ(OtherNames(), std::vector<std::string>{});
}

TEST_F(DrumStyleSave, LeftoversOfRunningProcessesAreKept) {
  const pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::pause();
    _exit(0);
  }
  ASSERT_GT(sleeper, 0);
  const pid_t gone = ::fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);

  // Temporary names look like the file name, ".tmp", a process id, "-" and a number.
  const std::string base = std::string(kDrumStylesFileName) + ".tmp";
  const std::string running = base + std::to_string(sleeper) + "-0";
  const std::string own = base + std::to_string(::getpid()) + "-999999";
  const std::string dead = base + std::to_string(gone) + "-3";
  // Same prefix as a dead process's file but with an extra suffix, so it does not have the
  // temporary-file form.
  const std::string unrelated = base + std::to_string(gone) + "-3.bak";
  for (const std::string& name : {running, own, dead, unrelated}) WriteBytes(name.c_str(), {1});

  ASSERT_TRUE(SaveAllDrumStyles(*Bank, Folder));
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);

  EXPECT_TRUE(std::filesystem::exists(PathOf(running.c_str())));
  EXPECT_TRUE(std::filesystem::exists(PathOf(own.c_str())));
  EXPECT_TRUE(std::filesystem::exists(PathOf(unrelated.c_str())));
  // Only the file named after a process that has exited is removed.
  EXPECT_FALSE(std::filesystem::exists(PathOf(dead.c_str())));
}

TEST_F(DrumStyleSave, ALinkStaysALinkAndItsTargetKeepsItsPermissions) {
  const std::filesystem::path elsewhere = Folder / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  const std::filesystem::path target = elsewhere / "real.cfg";
  const Bytes old = NoiseBytes(kFileSize, 5);
  {
    std::ofstream out(target, std::ios::binary);
    out.write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
  }
  using std::filesystem::perms;
  const perms mode = perms::owner_read | perms::owner_write | perms::group_read;
  std::filesystem::permissions(target, mode);
  // A relative link into a subfolder: saves must write through it and leave the link itself in
  // place.
  std::filesystem::create_symlink("elsewhere/real.cfg", PathOf(kDrumStylesFileName));

  TDrumStyleType d{};
  d.Name.Assign("linked");
  d.Beats = 2;
  ASSERT_TRUE(SaveDrumStyle(*Bank, d, 3, Folder));
  EXPECT_TRUE(std::filesystem::is_symlink(PathOf(kDrumStylesFileName)));
  Bytes expected = old;
  // The single-slot save changes only slot 3 of the target.
  std::memcpy(&expected[DrumStyleFileOffset(3)], &d, sizeof d);
  EXPECT_TRUE(ReadAll(target) == expected);
  EXPECT_EQ(std::filesystem::status(target).permissions(), mode);

  ASSERT_TRUE(SaveAllDrumStyles(*Bank, Folder));
  EXPECT_TRUE(std::filesystem::is_symlink(PathOf(kDrumStylesFileName)));
  EXPECT_TRUE(ReadAll(target) == BytesOf(*Bank));
  EXPECT_EQ(std::filesystem::status(target).permissions(), mode);
  // The temporary file must be gone from both folders: only the subfolder is in Folder and only
  // the target is in the subfolder.
  EXPECT_EQ(OtherNames(), std::vector<std::string>{"elsewhere"});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere), {}), 1);
}

TEST_F(DrumStyleSave, ADanglingLinkGetsItsTargetCreated) {
  // The link points to a file that does not exist yet.
  std::filesystem::create_symlink("real.cfg", PathOf(kDrumStylesFileName));
  TDrumStyleType d{};
  d.Beats = 3;
  Bank->DrumStyles[0] = d;
  ASSERT_TRUE(SaveDrumStyle(*Bank, d, 0, Folder));
  EXPECT_TRUE(std::filesystem::is_symlink(PathOf(kDrumStylesFileName)));
  // With no file behind the link, the single-slot save writes the whole bank as the link's target.
  EXPECT_TRUE(ReadAll(Folder / "real.cfg") == BytesOf(*Bank));
}

TEST_F(DrumStyleSave, RootKeepsTheOwnerOfTheFileItReplaces) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  WriteBytes(kDrumStylesFileName, NoiseBytes(kFileSize, 6));
  // The file is given to the nobody user, so the check can see whether root's saves keep that
  // owner.
  ASSERT_EQ(::chown(PathOf(kDrumStylesFileName).c_str(), kNobody, kNobody), 0);
  TDrumStyleType d{};
  d.Beats = 4;
  ASSERT_TRUE(SaveDrumStyle(*Bank, d, 1, Folder));
  ASSERT_TRUE(SaveAllDrumStyles(*Bank, Folder));
  struct stat st {};
  ASSERT_EQ(::stat(PathOf(kDrumStylesFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
}

}  // namespace
