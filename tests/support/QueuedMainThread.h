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

  void Post(std::function<void()> Call) override;
  void Synchronize(const std::function<void()>& Call) override;
  bool CheckSynchronize(std::chrono::milliseconds Timeout) override;
  void WakeMainThread() override;
  bool IsMainThread() const override;
  bool Terminated() const override;
  void HandleException(std::exception_ptr Error) override;

  // Main thread only: when nothing is pending, waits up to Wait for a posted
  // or synchronised call, then runs every call pending at that moment: the
  // posted ones in the order they came, then the synchronised ones. An
  // exception from a posted call goes to HandleException. Returns how many
  // calls it ran.
  std::size_t ProcessMessages(std::chrono::milliseconds Wait = std::chrono::milliseconds(0));

  // The quit request: from now on Terminated() is true. Calls still run.
  void Terminate();

  std::size_t PendingPosted() const;

  // Exceptions that reached HandleException, oldest first. Main thread only.
  const std::vector<std::exception_ptr>& HandledExceptions() const { return Handled; }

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
  void RunSyncRequests(TSyncRequest* First);

  const std::thread::id MainId;
  mutable std::mutex Lock;
  std::condition_variable Arrived;   // main thread waits for work
  std::condition_variable SyncDone;  // workers wait for their call
  std::deque<std::function<void()>> Posted;
  TSyncRequest* SyncHead = nullptr;
  TSyncRequest* SyncTail = nullptr;
  bool Woken = false;
  std::atomic<bool> QuitRequested{false};
  std::vector<std::exception_ptr> Handled;
};
