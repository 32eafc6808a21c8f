#pragma once
// One editor per data folder: a running editor holds an flock on
// DrumStyles.cfg.lock beside the bank. The kernel lets go of it however the
// process ends, so a lock that can be taken means that no editor is working
// on the folder, and a recovery file found there was left by one that ended
// without closing.

#include <filesystem>

inline constexpr const char* kDataFolderLockName = "DrumStyles.cfg.lock";

enum TDataFolderLockState {
  flHeld,      // this process holds it
  flBusy,      // another running editor holds it
  flNoFolder,  // the folder does not exist (yet)
  flFailed,    // the lock file could not be made or locked
};

class TDataFolderLock {
 public:
  TDataFolderLock() = default;
  // Lets go of the lock and removes its file, when held.
  ~TDataFolderLock();
  TDataFolderLock(const TDataFolderLock&) = delete;
  TDataFolderLock& operator=(const TDataFolderLock&) = delete;

  // Takes the lock of folder without waiting; a held lock stays held.
  TDataFolderLockState Take(const std::filesystem::path& folder);
  bool Held() const { return FFd >= 0; }
  void Release();

 private:
  int FFd = -1;
  std::filesystem::path FFile;
};
