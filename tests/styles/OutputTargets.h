#pragma once
// Outputs that are not plain files, for the tests of the program's one way
// out: a FIFO with a reader, and character devices that writing cannot harm.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

namespace output_targets {

// Reads a FIFO to its end on a thread of its own, as a program at the other
// end of a pipe would.
class TFifoReader {
 public:
  explicit TFifoReader(std::filesystem::path fifo) : Fifo(std::move(fifo)) {
    Thread = std::thread([this] {
      const int fd = ::open(Fifo.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        Bytes.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }
  ~TFifoReader() { Finish(); }

  // What the reader got. A writer that never came is stood in for by an
  // empty one, so the reader ends either way.
  const std::string& Finish() {
    if (Thread.joinable()) {
      const int fd = ::open(Fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      Thread.join();
    }
    return Bytes;
  }

 private:
  std::filesystem::path Fifo;
  std::string Bytes;
  std::thread Thread;
};

// A character device of the memory driver in folder: 3 is a null device, 7 a
// full one. Root could replace the system's own ones, so it makes private
// copies; any other user cannot, and is given /dev's. Empty when root may
// not make device nodes here.
inline std::filesystem::path CharDevice(const std::filesystem::path& folder, const char* name,
                                        unsigned minor) {
  if (::geteuid() != 0) return minor == 3 ? "/dev/null" : "/dev/full";
  const std::filesystem::path node = folder / name;
  if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return {};
  const int fd = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return {};  // a file system mounted without devices
  ::close(fd);
  return node;
}

// The device a character device node stands for, or 0 when path is none.
inline dev_t DeviceOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  return st.st_rdev;
}

}  // namespace output_targets
