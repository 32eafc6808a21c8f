#include "app/CrashRecovery.h"

#include <cstdio>
#include <cstring>
#include <system_error>

#include "styles/DataFolders.h"

namespace {

bool SameWorkingCopies(const std::vector<TRecoveredDrumStyle>& a,
                       const std::vector<TRecoveredDrumStyle>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Slot != b[i].Slot ||
        std::memcmp(&a[i].DrumStyle, &b[i].DrumStyle, sizeof(TDrumStyleType)) != 0)
      return false;
  }
  return true;
}

}  // namespace

TCrashRecovery::TCrashRecovery(std::filesystem::path folder, bool createFolder)
    : FFolder(std::move(folder)), FCreateFolder(createFolder) {
  if (FFolder.empty()) return;
  // A folder that does not exist yet holds no file to offer; its lock is
  // taken by the first write, which makes the folder.
  FStartLock = FLock.Take(FFolder);
  FEnabled = FStartLock == flHeld || (FStartLock == flNoFolder && FCreateFolder);
  if (FStartLock == flBusy) {
    std::fprintf(stderr, "another editor is working on %s: this one keeps no recovery file there\n",
                 FFolder.string().c_str());
  }
}

TCrashRecovery::~TCrashRecovery() { StopWriter(true); }

std::vector<TRecoveredDrumStyle> TCrashRecovery::Left() const {
  if (FStartLock != flHeld) return {};
  return ReadRecoveryFile(FFolder).value_or(std::vector<TRecoveredDrumStyle>{});
}

void TCrashRecovery::Keep(std::vector<TRecoveredDrumStyle> workingCopies) {
  if (!FEnabled || FDiscarded) return;
  FCurrent = std::move(workingCopies);
  if (!FSettled || (FLastSent && SameWorkingCopies(*FLastSent, FCurrent))) return;
  Send(FCurrent);
}

void TCrashRecovery::Settle() {
  if (!FEnabled || FDiscarded || FSettled) return;
  FSettled = true;
  std::error_code ec;
  // A file left behind (damaged, or answered with 丢弃) goes now; without
  // one, nothing needs writing until a drum style differs.
  if (FCurrent.empty() && !std::filesystem::exists(std::filesystem::symlink_status(File(), ec))) {
    FLastSent = FCurrent;
    return;
  }
  Send(FCurrent);
}

void TCrashRecovery::Discard() {
  if (!FEnabled || FDiscarded) return;
  FDiscarded = true;
  StopWriter(false);
  // Only the owner of the folder removes the file: when the lock was never
  // taken (the folder came later) no file of ours can be there.
  if (FLock.Held()) RemoveRecoveryFile(FFolder);
}

void TCrashRecovery::Send(const std::vector<TRecoveredDrumStyle>& workingCopies) {
  FLastSent = workingCopies;
  {
    const std::lock_guard<std::mutex> lock(FMutex);
    FPending = workingCopies;
  }
  FWake.notify_one();
  if (!FWriter.joinable()) FWriter = std::thread([this] { Run(); });
}

void TCrashRecovery::StopWriter(bool land) {
  {
    const std::lock_guard<std::mutex> lock(FMutex);
    FStopping = true;
    FLandPending = land;
  }
  FWake.notify_one();
  if (FWriter.joinable()) FWriter.join();
}

void TCrashRecovery::Run() {
  for (;;) {
    std::vector<TRecoveredDrumStyle> workingCopies;
    {
      std::unique_lock<std::mutex> lock(FMutex);
      FWake.wait(lock, [this] { return FStopping || FPending.has_value(); });
      if (!FPending || (FStopping && !FLandPending)) return;
      workingCopies = std::move(*FPending);
      FPending.reset();
    }
    Write(workingCopies);
  }
}

void TCrashRecovery::Write(const std::vector<TRecoveredDrumStyle>& workingCopies) {
  std::string failure;
  if (workingCopies.empty()) {
    if (FLock.Held() && !RemoveRecoveryFile(FFolder)) failure = "cannot be removed";
  } else {
    if (!FLock.Held()) {
      failure = PrepareSaveFolder(FFolder, FCreateFolder);
      if (failure.empty() && FLock.Take(FFolder) != flHeld)
        failure = "the data folder is taken by another editor";
    }
    if (failure.empty()) failure = WriteRecoveryFile(FFolder, workingCopies);
  }
  // Said once on the terminal: a box on every edit would stop the user's work.
  if (!failure.empty() && failure != FLastFailure)
    std::fprintf(stderr, "recovery file %s not kept: %s\n", File().string().c_str(),
                 failure.c_str());
  FLastFailure = failure;
}
