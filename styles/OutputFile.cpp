#include "styles/OutputFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "styles/ErrorText.h"

namespace {

std::string Reason(const char* action, int err) {
  return std::string(action) + "：" + ErrorText(err);
}

std::filesystem::path FolderOf(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// The reason to refuse writing an existing file, or "". access(W_OK) passes
// for root whatever the mode says, so a file without any write bit is
// refused by its mode alone.
std::string ReadOnlyReason(const std::filesystem::path& file, const struct stat& st) {
  if (::access(file.c_str(), W_OK) != 0) return Reason("文件不可写", errno);
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return Reason("文件不可写", EACCES);
  return {};
}

constexpr const char* kTempMarker = ".tmp";

// "<name>.tmp<pid>-<random hex>": the pid tells a later save whether the
// writer still runs; the random part keeps anyone from laying a file or a
// link at the name beforehand.
bool TempName(const std::filesystem::path& file, std::filesystem::path& temp) {
  unsigned char random[8];
  std::size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : random) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  temp = file;
  temp += kTempMarker + std::to_string(::getpid()) + "-" + hex;
  return true;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The pid in a temporary name of file, or 0 when name is not one.
pid_t TempOwner(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
  std::size_t i = prefix.size();
  long pid = 0;
  const std::size_t pidStart = i;
  // At most nine digits: well above any pid_max, and never a negative pid_t
  // (kill with a negative pid would address a process group).
  while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i - pidStart < 9) {
    pid = pid * 10 + (name[i] - '0');
    ++i;
  }
  if (i == pidStart || i >= name.size() || name[i] != '-') return 0;
  const std::size_t tagStart = ++i;
  while (i < name.size() && IsHexDigit(name[i])) ++i;
  if (i == tagStart || i != name.size()) return 0;
  return static_cast<pid_t>(pid);
}

// A save killed between creating its temporary file and the rename leaves
// that file behind. Remove those whose writer no longer runs; a running
// process's file (another instance, or this one's other threads) is never
// touched, nor anything that is not a regular file.
void RemoveDeadLeftovers(const std::filesystem::path& file) {
  const std::string prefix = file.filename().string() + kTempMarker;
  std::error_code ec;
  std::filesystem::directory_iterator it(FolderOf(file), ec);
  if (ec) return;
  for (const std::filesystem::directory_entry& entry : it) {
    const pid_t pid = TempOwner(entry.path().filename().string(), prefix);
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    ::unlink(entry.path().c_str());
  }
}

// write() that reports a FIFO whose reader has gone as EPIPE instead of
// letting SIGPIPE end the process: the signal is held for this thread and,
// when the write raised it, taken back.
ssize_t WriteWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipeOnly, old;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  const bool wasPending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  const ssize_t n = ::write(fd, data, size);
  const int err = errno;
  if (n < 0 && err == EPIPE && !wasPending) {
    const timespec now{};
    while (::sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

}  // namespace

std::filesystem::path FollowLinks(std::filesystem::path file) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) break;
    const std::filesystem::path target = std::filesystem::read_symlink(file, ec);
    if (ec) break;
    file = target.is_absolute() ? target : file.parent_path() / target;
  }
  return file;
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {}, sb {};
  if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

const std::filesystem::path* InputNamedBy(const std::filesystem::path& out,
                                          const std::vector<std::filesystem::path>& inputs) {
  for (const std::filesystem::path& in : inputs)
    if (SameFile(out, in)) return &in;
  return nullptr;
}

TOutputFile::~TOutputFile() { Abandon(); }

void TOutputFile::Abandon() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  if (!FTemp.empty()) ::unlink(FTemp.c_str());
  FTemp.clear();
}

std::string TOutputFile::Open(const std::filesystem::path& file) {
  Abandon();
  FInPlace = false;
  FFolderRefused = false;
  struct stat old {};
  const bool exists = ::stat(file.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return Reason("无法写入", EISDIR);
  if (exists && (S_ISFIFO(old.st_mode) || S_ISCHR(old.st_mode))) {
    // Opened by the name given, links and /proc's descriptors included, and
    // never created or cut short: it is the reader's, not ours.
    int fd = -1;
    do {
      fd = ::open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Reason("无法打开文件", errno);
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_dev != old.st_dev || now.st_ino != old.st_ino) {
      ::close(fd);
      return Reason("无法打开文件", EAGAIN);  // swapped for another file meanwhile
    }
    FTarget = file;
    FFd = fd;
    FInPlace = true;
    return {};
  }
  if (exists && !S_ISREG(old.st_mode)) return Reason("无法写入", EINVAL);

  FTarget = FollowLinks(file);
  // Renaming would replace a file its owner made read-only; refuse, as
  // writing into it would.
  if (exists) {
    std::string refused = ReadOnlyReason(FTarget, old);
    if (!refused.empty()) return refused;
  }
  RemoveDeadLeftovers(FTarget);
  // A new name of our own beside the target, so the rename stays in one
  // file system. O_EXCL | O_NOFOLLOW: nothing laid at the name beforehand,
  // file or link, is ever opened.
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    if (!TempName(FTarget, FTemp)) return Reason("无法创建临时文件", errno);
    fd = ::open(FTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd < 0) {
    const int err = errno;
    FTemp.clear();
    FFolderRefused = err == EACCES || err == EPERM;
    return Reason("无法创建临时文件", err);
  }
  FFd = fd;
  // Keep the owner (only root can hand it back) and the permissions of the
  // file we replace.
  if (exists) {
    if (::geteuid() == 0) {
      const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
      (void)ignored;
    }
    ::fchmod(fd, old.st_mode & 07777);
  }
  return {};
}

std::string TOutputFile::Write(const void* data, std::size_t size) {
  if (FFd < 0) return Reason("写入失败", EBADF);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = FInPlace ? WriteWithoutSigpipe(FFd, p, size) : ::write(FFd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      Abandon();
      return Reason("写入失败", err);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::string TOutputFile::Commit() {
  if (FFd < 0) return Reason("写入失败", EBADF);
  if (FInPlace) {
    const int fd = FFd;
    FFd = -1;
    if (::close(fd) != 0) return Reason("写入失败", errno);
    return {};
  }
  if (::fsync(FFd) != 0) {
    const int err = errno;
    Abandon();
    return Reason("写入磁盘失败", err);
  }
  const int fd = FFd;
  FFd = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    Abandon();
    return Reason("写入失败", err);
  }
  if (::rename(FTemp.c_str(), FTarget.c_str()) != 0) {
    const int err = errno;
    Abandon();
    return Reason("无法替换原文件", err);
  }
  FTemp.clear();
  // Make the rename itself durable; a failure here no longer risks the data.
  const int dirFd = ::open(FolderOf(FTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}
