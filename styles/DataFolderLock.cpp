#include "styles/DataFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

TDataFolderLock::~TDataFolderLock() { Release(); }

TDataFolderLockState TDataFolderLock::Take(const std::filesystem::path& folder) {
  if (Held()) return flHeld;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return flNoFolder;
  const std::filesystem::path file = folder / kDataFolderLockName;
  // The holder removes the file as it lets go; a lock taken on a file that
  // was removed meanwhile guards nothing, so it is taken again on the new one.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int fd =
        ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return flFailed;
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const bool busy = errno == EWOULDBLOCK;
      ::close(fd);
      return busy ? flBusy : flFailed;
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      FFd = fd;
      FFile = file;
      return flHeld;
    }
    ::close(fd);
  }
  return flFailed;
}

void TDataFolderLock::Release() {
  if (!Held()) return;
  // Removed while still held, so that nobody takes a lock on it in between.
  ::unlink(FFile.c_str());
  ::close(FFd);
  FFd = -1;
}
