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
    : Folder(std::move(folder)), CreateFolder(createFolder) {
  if (Folder.empty()) return;
  // A folder that does not exist yet holds no file to offer; its lock is
  // taken by the first write, which makes the folder.
  StartLock = Lock.Take(Folder);
  Enabled = StartLock == flHeld || (StartLock == flNoFolder && CreateFolder);
  if (StartLock == flBusy) {
    std::fprintf(stderr, "another editor is working on %s: this one keeps no recovery file there\n",
                 Folder.string().c_str());
  }
}

TCrashRecovery::~TCrashRecovery() { StopWriter(true); }

std::vector<TRecoveredDrumStyle> TCrashRecovery::Left() const {
  if (StartLock != flHeld) return {};
  return ReadRecoveryFile(Folder).value_or(std::vector<TRecoveredDrumStyle>{});
}

void TCrashRecovery::Keep(std::vector<TRecoveredDrumStyle> workingCopies) {
  if (!Enabled || Discarded) return;
  Current = std::move(workingCopies);
  if (!Settled || (LastSent && SameWorkingCopies(*LastSent, Current))) return;
  Send(Current);
}

void TCrashRecovery::Settle() {
  if (!Enabled || Discarded || Settled) return;
  Settled = true;
  std::error_code ec;
  // A file left behind (damaged, or answered with 丢弃) goes now; without
  // one, nothing needs writing until a drum style differs.
  if (Current.empty() && !std::filesystem::exists(std::filesystem::symlink_status(File(), ec))) {
    LastSent = Current;
    return;
  }
  Send(Current);
}

void TCrashRecovery::Discard() {
  if (!Enabled || Discarded) return;
  Discarded = true;
  StopWriter(false);
  // Only the owner of the folder removes the file: when the lock was never
  // taken (the folder came later) no file of ours can be there.
  if (Lock.Held()) RemoveRecoveryFile(Folder);
}

void TCrashRecovery::Send(const std::vector<TRecoveredDrumStyle>& workingCopies) {
  LastSent = workingCopies;
  {
    const std::lock_guard<std::mutex> lock(Mutex);
    Pending = workingCopies;
  }
  Wake.notify_one();
  if (!Writer.joinable()) Writer = std::thread([this] { Run(); });
}

void TCrashRecovery::StopWriter(bool land) {
  {
    const std::lock_guard<std::mutex> lock(Mutex);
    Stopping = true;
    LandPending = land;
  }
  Wake.notify_one();
  if (Writer.joinable()) Writer.join();
}

void TCrashRecovery::Run() {
  for (;;) {
    std::vector<TRecoveredDrumStyle> workingCopies;
    {
      std::unique_lock<std::mutex> lock(Mutex);
      Wake.wait(lock, [this] { return Stopping || Pending.has_value(); });
      if (!Pending || (Stopping && !LandPending)) return;
      workingCopies = std::move(*Pending);
      Pending.reset();
    }
    Write(workingCopies);
  }
}

void TCrashRecovery::Write(const std::vector<TRecoveredDrumStyle>& workingCopies) {
  std::string failure;
  if (workingCopies.empty()) {
    if (Lock.Held() && !RemoveRecoveryFile(Folder)) failure = "cannot be removed";
  } else {
    if (!Lock.Held()) {
      failure = PrepareSaveFolder(Folder, CreateFolder);
      if (failure.empty() && Lock.Take(Folder) != flHeld)
        failure = "the data folder is taken by another editor";
    }
    if (failure.empty()) failure = WriteRecoveryFile(Folder, workingCopies);
  }
  // Said once on the terminal: a box on every edit would stop the user's work.
  if (!failure.empty() && failure != LastFailure)
    std::fprintf(stderr, "recovery file %s not kept: %s\n", File().string().c_str(),
                 failure.c_str());
  LastFailure = failure;
}
