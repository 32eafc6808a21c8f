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

// Replaces file by a file holding exactly data[0..size): writes a temporary
// file in the same folder, flushes it to disk and renames it over file, so
// file is never left half-written. Returns "" on success, else the reason.
std::string WriteWholeFile(const std::filesystem::path& file, const void* data, std::size_t size);

// Writes data[0..size) at offset into the existing file, without truncating
// it; a file shorter than offset grows, the gap reading as zero bytes.
// Flushes the file to disk. Returns "" on success, else the reason.
std::string WriteFileAt(const std::filesystem::path& file, std::size_t offset, const void* data,
                        std::size_t size);
