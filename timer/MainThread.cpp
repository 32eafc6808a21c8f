#include "timer/MainThread.h"

#include <atomic>

namespace {
// Read by worker threads while the program or a test fixture sets it.
std::atomic<TMainThread*> CurrentInstance{nullptr};
}  // namespace

TMainThread* CurrentMainThread() { return CurrentInstance.load(std::memory_order_acquire); }

void SetCurrentMainThread(TMainThread* MainThread) {
  CurrentInstance.store(MainThread, std::memory_order_release);
}
