/*
 * A gtest fixture that gives each test its own new folder under the system temp directory and
 * deletes it afterwards, with helpers that write or read whole files in that folder as raw bytes.
 * BytesOf copies a record's in-memory bytes so it can be written as a file. NoiseBytes produces
 * the same byte sequence every time for the same size and seed.
 */
#pragma once
// Real files in a fresh temporary folder, which the file functions are given.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "styles/ProgramFolder.h"

class TempProgramFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmora-styles-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, so on success pattern holds the created
    // folder's path. A failure is fatal to SetUp, so the test body does not run.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Folder = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // Owner permissions are restored first, so the folder can still be removed if a test took them
    // away. Errors land in ec instead of throwing.
    std::filesystem::permissions(Folder, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(Folder, ec);
  }

  std::filesystem::path PathOf(const char* name) const { return Folder / name; }

  void WriteBytes(const char* name, const std::vector<unsigned char>& bytes) const {
    std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // This assertion returns only from this helper, not from the calling test.
    ASSERT_TRUE(out.good());
  }

  std::vector<unsigned char> ReadBytes(const char* name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    // If the file is missing, the stream fails to open and the result is an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path Folder;
};

// The bytes of a record.
template <typename T>
std::vector<unsigned char> BytesOf(const T& record) {
  const auto* p = reinterpret_cast<const unsigned char*>(&record);
  return {p, p + sizeof record};
}

// Deterministic pseudo-random bytes (xorshift), so a failure reproduces.
inline std::vector<unsigned char> NoiseBytes(std::size_t size, std::uint32_t seed) {
  std::vector<unsigned char> bytes(size);
  // The +1 means seed 0 starts at state 1; a zero state would make xorshift produce only zeros.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each byte is the top 8 bits of the current state.
    b = static_cast<unsigned char>(x >> 24);
  }
  return bytes;
}
