#include "styles/RecordFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include "styles/ErrorText.h"

namespace {

std::string Reason(const char* action, int err) {
  return std::string(action) + "：" + ErrorText(err);
}

// Retries interrupted calls; returns false with errno set on failure. done,
// when given, receives the number of bytes that reached the file.
bool WriteAll(int fd, const char* data, std::size_t size, off_t offset,
              std::size_t* done = nullptr) {
  if (done != nullptr) *done = 0;
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
    if (done != nullptr) *done += static_cast<std::size_t>(n);
  }
  return true;
}

void CloseKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

// The file a chain of symbolic links ends at (which need not exist yet), so
// that a save replaces that file and leaves the links alone.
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

// "<name>.tmp<pid>-<n>": the pid tells a later save whether the writer still
// runs.
std::filesystem::path TempName(const std::filesystem::path& file, unsigned n) {
  std::filesystem::path temp = file;
  temp += kTempMarker + std::to_string(::getpid()) + "-" + std::to_string(n);
  return temp;
}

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
  const std::size_t countStart = ++i;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
  if (i == countStart || i != name.size()) return 0;
  return static_cast<pid_t>(pid);
}

// A save killed between creating its temporary file and the rename leaves
// that file behind. Remove those whose writer no longer runs; a running
// process's file (another instance, or this one's other threads) is never
// touched.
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

// Replaces target (no link) by a new file holding data[0..size) through a
// temporary file and a rename. old describes target when it exists. When
// the folder will not take a temporary file, sets *folderRefused (if given)
// and returns its reason.
std::string ReplaceFile(const std::filesystem::path& target, const struct stat* old,
                        const void* data, std::size_t size, bool* folderRefused = nullptr) {
  RemoveDeadLeftovers(target);
  // A name of our own beside the target, so the rename stays in one file
  // system; O_EXCL keeps us off anybody else's file.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = TempName(target, counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    if (folderRefused != nullptr) *folderRefused = errno == EACCES || errno == EPERM;
    return Reason("无法创建临时文件", errno);
  }

  // Keep the owner (only root can hand it back) and the permissions of the
  // file we replace.
  if (old != nullptr) {
    if (::geteuid() == 0) {
      const int ignored = ::fchown(fd, old->st_uid, old->st_gid);
      (void)ignored;
    }
    ::fchmod(fd, old->st_mode & 07777);
  }

  const char* failed = nullptr;
  if (!WriteAll(fd, static_cast<const char*>(data), size, 0)) {
    failed = "写入失败";
  } else if (::fsync(fd) != 0) {
    failed = "写入磁盘失败";
  }
  if (failed != nullptr) {
    CloseKeepingErrno(fd);
    const int err = errno;
    ::unlink(temp.c_str());
    return Reason(failed, err);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Reason("写入失败", err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Reason("无法替换原文件", err);
  }
  // Make the rename itself durable; a failure here no longer risks the data.
  const int dirFd = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

// Puts old[from, to) back and cuts the file to the old size; best effort on
// a file whose write just failed.
void RestoreInPlace(int fd, const std::vector<char>& old, std::size_t from, std::size_t to) {
  to = std::min(to, old.size());
  if (from < to) WriteAll(fd, old.data() + from, to - from, static_cast<off_t>(from));
  struct stat now {};
  if (::fstat(fd, &now) == 0 && static_cast<std::size_t>(now.st_size) != old.size())
    ::ftruncate(fd, static_cast<off_t>(old.size()));
  ::fsync(fd);
}

// Writes data at offset into target, whose current content is old, without
// a temporary file. Space for any growth is reserved first, so a full disk
// stops the save before a byte changes; a write or flush that fails puts
// back the old bytes it may have overwritten and the old size.
std::string PatchInPlace(const std::filesystem::path& target, const std::vector<char>& old,
                         std::size_t offset, const char* data, std::size_t size) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Reason("无法打开文件", errno);
  const std::size_t end = offset + size;
  if (end > old.size()) {
    const int err =
        ::posix_fallocate(fd, static_cast<off_t>(old.size()), static_cast<off_t>(end - old.size()));
    if (err != 0) {
      RestoreInPlace(fd, old, 0, 0);
      ::close(fd);
      return Reason("写入失败", err);
    }
  }
  std::size_t written = 0;
  const char* failed = nullptr;
  if (!WriteAll(fd, data, size, static_cast<off_t>(offset), &written)) {
    failed = "写入失败";
  } else if (::fsync(fd) != 0) {
    failed = "写入磁盘失败";
  }
  if (failed != nullptr) {
    const int err = errno;
    RestoreInPlace(fd, old, offset, offset + written);
    ::close(fd);
    return Reason(failed, err);
  }
  if (::close(fd) != 0) return Reason("写入失败", errno);
  return {};
}

}  // namespace

std::size_t ReadFilePrefix(const std::filesystem::path& file, void* dest, std::size_t size) {
  // O_NONBLOCK: a FIFO under the file's name must not hang the program.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  auto* out = static_cast<char*>(dest);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got;
}

std::string ReadWholeFile(const std::filesystem::path& file, std::string& bytes) {
  bytes.clear();
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ErrorText(errno);
  char buffer[65536];
  std::string reason;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) reason = ErrorText(errno);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reason;
}

std::string WriteWholeFile(const std::filesystem::path& file, const void* data, std::size_t size) {
  const std::filesystem::path target = FollowLinks(file);
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  // Renaming would replace a file its owner made read-only; refuse, as
  // writing into it would.
  if (exists) {
    std::string refused = ReadOnlyReason(target, old);
    if (!refused.empty()) return refused;
  }
  return ReplaceFile(target, exists ? &old : nullptr, data, size);
}

std::string PatchFile(const std::filesystem::path& file, std::size_t offset, const void* data,
                      std::size_t size) {
  const std::filesystem::path target = FollowLinks(file);
  // O_NONBLOCK: a FIFO under the file's name must not hang the program.
  const int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Reason("无法打开文件", errno);
  struct stat old {};
  if (::fstat(fd, &old) != 0) {
    CloseKeepingErrno(fd);
    return Reason("无法打开文件", errno);
  }
  if (!S_ISREG(old.st_mode)) {
    ::close(fd);
    return Reason("无法打开文件", S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
  }
  std::string refused = ReadOnlyReason(target, old);
  if (!refused.empty()) {
    ::close(fd);
    return refused;
  }

  // The new content is the file as it is on disk with only this range
  // replaced: other slots keep the file's bytes, not memory's.
  std::vector<char> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(old.st_size));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return Reason("读取失败", ENOMEM);
  }
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(got + 4096);  // the file grew meanwhile
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      CloseKeepingErrno(fd);
      return Reason("读取失败", errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  const std::vector<char> before = bytes;

  const std::size_t end = offset + size;
  if (bytes.size() < end) bytes.resize(end, 0);
  std::memcpy(bytes.data() + offset, data, size);

  bool folderRefused = false;
  std::string reason = ReplaceFile(target, &old, bytes.data(), bytes.size(), &folderRefused);
  if (reason.empty() || !folderRefused) return reason;
  // A writable file in a folder that takes no new names: saved in place.
  return PatchInPlace(target, before, offset, static_cast<const char*>(data), size);
}
