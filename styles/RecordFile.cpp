#include "styles/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "styles/ErrorText.h"

namespace {

std::string Reason(const char* action, int err) {
  return std::string(action) + "：" + ErrorText(err);
}

// Retries interrupted calls; returns false with errno set on failure.
bool WriteAll(int fd, const char* data, std::size_t size, off_t offset) {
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
  }
  return true;
}

void CloseKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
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

std::string WriteWholeFile(const std::filesystem::path& file, const void* data, std::size_t size) {
  // Renaming would replace a file its owner made read-only; refuse, as
  // writing into it would.
  if (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), W_OK) != 0) {
    return Reason("文件不可写", errno);
  }
  // A name of our own beside the target, so the rename stays in one file
  // system; O_EXCL keeps us off anybody else's file.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = file;
    temp += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Reason("无法创建临时文件", errno);

  // Keep the permissions of the file we replace.
  struct stat old {};
  if (::stat(file.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);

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
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Reason("无法替换原文件", err);
  }
  // Make the rename itself durable; a failure here no longer risks the data.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

std::string WriteFileAt(const std::filesystem::path& file, std::size_t offset, const void* data,
                        std::size_t size) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Reason("无法打开文件", errno);
  if (!WriteAll(fd, static_cast<const char*>(data), size, static_cast<off_t>(offset))) {
    CloseKeepingErrno(fd);
    return Reason("写入失败", errno);
  }
  if (::fsync(fd) != 0) {
    CloseKeepingErrno(fd);
    return Reason("写入磁盘失败", errno);
  }
  if (::close(fd) != 0) return Reason("写入失败", errno);
  return {};
}
