#pragma once
// Where a program a test starts lies on PATH (or the usual folders), looked
// up before forking: between fork and exec a child may do nothing but
// async-signal-safe calls.

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

inline std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(std::string(path != nullptr ? path : "") +
                         ":/usr/bin:/usr/local/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}
