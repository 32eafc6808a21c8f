#include "styles/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include "styles/ErrorText.h"
#include "styles/OutputFile.h"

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
  TOutputFile out;
  std::string reason = out.Open(file);
  if (reason.empty()) reason = out.Write(data, size);
  if (reason.empty()) reason = out.Commit();
  return reason;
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

  // A read-only file is refused here, before anything is written.
  TOutputFile out;
  std::string reason = out.Open(target);
  if (reason.empty()) reason = out.Write(bytes.data(), bytes.size());
  if (reason.empty()) reason = out.Commit();
  if (reason.empty() || !out.FolderRefused()) return reason;
  // A writable file in a folder that takes no new names: saved in place.
  return PatchInPlace(target, before, offset, static_cast<const char*>(data), size);
}
