#include "styles/ProgramFolder.h"

#include <mutex>
#include <system_error>

namespace {

std::mutex& FolderMutex() {
  static std::mutex m;
  return m;
}

std::filesystem::path& FolderOverride() {
  static std::filesystem::path folder;
  return folder;
}

}  // namespace

std::filesystem::path ProgramFolder() {
  {
    std::lock_guard lock(FolderMutex());
    if (!FolderOverride().empty()) return FolderOverride();
  }
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

void SetProgramFolder(const std::filesystem::path& folder) {
  std::lock_guard lock(FolderMutex());
  FolderOverride() = folder;
}
