/*
 * Reads the /proc/self/exe link and returns its parent folder; any read error gives an empty path.
 */
#include "styles/ProgramFolder.h"

#include <system_error>

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}
