#pragma once

// A main thread made of a plain queue, for tests and tools without an event
// loop: the thread that constructs it is the main thread, and it runs posted
// and synchronised calls only when that thread pumps it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "timer/MainThread.h"

class TQueuedMainThread : public TMainThread {
 public:
  TQueuedMainThread();
  ~TQueuedMainThread() override;

  TQueuedMainThread(const TQueuedMainThread&) = delete;
  TQueuedMainThread& operator=(const TQueuedMainThread&) = delete;

  void Post(std::function<void()> call) override;
  void Synchronize(const std::function<void()>& call) override;
  bool CheckSynchronize(std::chrono::milliseconds timeout) override;
  void WakeMainThread() override;
  bool IsMainThread() const override;
  bool Terminated() const override;
  void HandleException(std::exception_ptr error) override;

  // Main thread only: when nothing is pending, waits up to Wait for a posted
  // or synchronised call, then runs every call pending at that moment: the
  // posted ones in the order they came, then the synchronised ones. An
  // exception from a posted call goes to HandleException. Returns how many
  // calls it ran.
  std::size_t ProcessMessages(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

  // The quit request: from now on Terminated() is true. Calls still run.
  void Terminate();

  std::size_t PendingPosted() const;

  // Exceptions that reached HandleException, oldest first. Main thread only.
  const std::vector<std::exception_ptr>& HandledExceptions() const { return FHandled; }

 private:
  // Lives on the stack of the thread waiting in Synchronize, so a synchronised
  // call allocates nothing.
  struct TSyncRequest {
    const std::function<void()>* Call = nullptr;
    std::exception_ptr Error;
    bool Done = false;
    TSyncRequest* Next = nullptr;
  };

  TSyncRequest* TakeSyncRequests();  // with Lock held; oldest first
  void RunSyncRequests(TSyncRequest* first);

  const std::thread::id FMainId;
  mutable std::mutex FLock;
  std::condition_variable FArrived;   // main thread waits for work
  std::condition_variable FSyncDone;  // workers wait for their call
  std::deque<std::function<void()>> FPosted;
  TSyncRequest* FSyncHead = nullptr;
  TSyncRequest* FSyncTail = nullptr;
  bool FWoken = false;
  std::atomic<bool> FQuitRequested{false};
  std::vector<std::exception_ptr> FHandled;
};
