#pragma once
// Keeps the working copies of the unsaved drum styles in the recovery file
// beside DrumStyles.cfg (styles/RecoveryFile.h), so that they survive an end
// of the editor that never reaches the close question: a crash, a kill, a
// power cut. The window hands every new set of working copies to Keep; a
// writer thread of this object's own puts the latest one on disk (the
// file's fsync never holds up the window), or removes the file when none is
// left. A normal close removes it.
//
// Only the editor holding the data folder's lock (styles/DataFolderLock.h)
// reads, writes or removes the file: a second editor on the same folder
// leaves the first one's file alone.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "styles/DataFolderLock.h"
#include "styles/RecoveryFile.h"

class TCrashRecovery {
 public:
  // folder: where DrumStyles.cfg lives; createFolder: it is made by the
  // first write when missing (as the first save makes it).
  TCrashRecovery(std::filesystem::path folder, bool createFolder);
  // What the writer has taken up lands; the file stays.
  ~TCrashRecovery();
  TCrashRecovery(const TCrashRecovery&) = delete;
  TCrashRecovery& operator=(const TCrashRecovery&) = delete;

  // Whether this editor keeps the folder's recovery file (no other editor
  // runs on the folder).
  bool Owner() const { return FEnabled; }
  // The drum styles of a recovery file left behind by an editor that ended
  // without closing; empty when there is none, it is damaged, or another
  // editor owns the folder.
  std::vector<TRecoveredDrumStyle> Left() const;

  // The working copies of the drum styles that differ from DrumStyles.cfg
  // now, in ascending order of slot. Until Settle they are only kept, so that
  // a file left behind stays as it is while its offer is open.
  void Keep(std::vector<TRecoveredDrumStyle> workingCopies);
  // The file left behind has been dealt with: from now on it follows Keep.
  void Settle();
  // A normal close: the writer stops, the file goes and nothing more is
  // written.
  void Discard();

  // The file as last put on disk by the writer, for tests that wait for it.
  std::filesystem::path File() const { return FFolder / kRecoveryFileName; }

 private:
  void Send(const std::vector<TRecoveredDrumStyle>& workingCopies);
  void StopWriter(bool land);
  void Run();
  void Write(const std::vector<TRecoveredDrumStyle>& workingCopies);

  const std::filesystem::path FFolder;
  const bool FCreateFolder;
  TDataFolderLock FLock;
  TDataFolderLockState FStartLock = flFailed;
  bool FEnabled = false;
  bool FSettled = false;
  bool FDiscarded = false;
  // The window's thread: the latest working copies and what went to the writer.
  std::vector<TRecoveredDrumStyle> FCurrent;
  std::optional<std::vector<TRecoveredDrumStyle>> FLastSent;

  // Shared with the writer.
  std::mutex FMutex;
  std::condition_variable FWake;
  std::optional<std::vector<TRecoveredDrumStyle>> FPending;
  bool FStopping = false;
  bool FLandPending = false;
  std::thread FWriter;
  // The writer's own: the last failure said, so that it is said once.
  std::string FLastFailure;
};
