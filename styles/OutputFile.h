#pragma once
// The one way out for every file the program writes, the window's and the
// command line's alike. A regular file (or a name not yet taken) is written
// to a temporary file beside it, at a name nobody can guess, flushed and
// renamed over it, so it is never left half-written; a FIFO or a character
// device is written in place, never replaced by a regular file; anything
// else (a folder, a block device, a socket) is refused with the reason.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// The file a chain of symbolic links ends at (which need not exist yet).
std::filesystem::path FollowLinks(std::filesystem::path file);

// Whether a and b are one file: the same device and inode, links followed,
// so a link or a second hard link to a file counts as that file. False when
// either does not exist.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// The first of inputs that out is (as SameFile tells), or nullptr. An
// output must never be written over one of the inputs it is made from.
const std::filesystem::path* InputNamedBy(const std::filesystem::path& out,
                                          const std::vector<std::filesystem::path>& inputs);

class TOutputFile {
 public:
  TOutputFile() = default;
  // An output not committed is abandoned: its temporary file goes, the
  // target keeps what it held.
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  // Opens file for writing. A symbolic link stays one: the file it points to
  // is replaced, keeping its permissions (and, for root, its owner). A file
  // without any write bit is refused for every user, root included.
  // Leftover temporary files of processes that no longer run are removed
  // first. A FIFO waits for its reader, as any writer of one does. Returns
  // "" or the reason (UTF-8, for the user).
  std::string Open(const std::filesystem::path& file);
  // Appends data[0..size). A reader of a FIFO that goes away is a failed
  // write, not the end of the program.
  std::string Write(const void* data, std::size_t size);
  // Makes what was written the file: flushed to disk and renamed over the
  // target (a FIFO or a device: closed). Returns "" or the reason; after a
  // failure the target is as it was.
  std::string Commit();

  // Open failed because the folder takes no new file (a writable file in a
  // read-only folder).
  bool FolderRefused() const { return FFolderRefused; }
  // Written in place: a FIFO or a character device.
  bool InPlace() const { return FInPlace; }

 private:
  void Abandon();

  std::filesystem::path FTarget;
  std::filesystem::path FTemp;
  int FFd = -1;
  bool FInPlace = false;
  bool FFolderRefused = false;
};
