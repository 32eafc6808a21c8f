#pragma once
// Whole-record file access for the two data files: reads that never go past
// the record, and writes that either land completely or report why not.

#include <cstddef>
#include <filesystem>
#include <string>

// Reads at most size bytes from the start of file into dest. Stops at the
// end of the file or at the first error, keeping what was read; returns the
// number of bytes read (0 when the file cannot be opened).
std::size_t ReadFilePrefix(const std::filesystem::path& file, void* dest, std::size_t size);

// Reads the whole of file into bytes. Returns "" on success, else the reason
// (UTF-8, for the user); bytes then holds what was read.
std::string ReadWholeFile(const std::filesystem::path& file, std::string& bytes);

// Replaces file by a file holding exactly data[0..size): writes a temporary
// file in the same folder, flushes it to disk and renames it over file, so
// file is never left half-written. A symbolic link stays one: the file it
// points to is replaced. The new file keeps the old one's permissions (and,
// for root, its owner). A file without any write bit is refused for every
// user, root included. Leftover temporary files of processes that no longer
// run are removed first. A FIFO or a character device is written in place
// and a folder refused (TOutputFile, OutputFile.h, is the way out).
// Returns "" on success, else the reason.
std::string WriteWholeFile(const std::filesystem::path& file, const void* data, std::size_t size);

// Writes data[0..size) at offset into the existing file; a file shorter than
// offset + size grows, the gap reading as zero bytes, and every other byte
// stays what the file holds. The new content is read, patched and written
// through WriteWholeFile's path, so a failure leaves the old file exactly as
// it was. Only when the folder refuses a temporary file (a writable file in
// a read-only folder) is the file patched in place: space is reserved before
// anything is overwritten, and a failed write puts the old bytes back.
// Returns "" on success, else the reason.
std::string PatchFile(const std::filesystem::path& file, std::size_t offset, const void* data,
                      std::size_t size);
