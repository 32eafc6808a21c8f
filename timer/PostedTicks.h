#pragma once

// The event path of TKvHiTimer (UseThread false): a periodic clock thread
// posts each tick to the main thread's queue, and the receiver there fires
// it through the timer. The clock never waits on the main thread, so the
// main thread can always stop it without blocking.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class TKvHiTimer;
class TMainThread;

// Receives the posted ticks on the main thread. Posted ticks may outlive the
// timer in the queue; they hold this object, whose owner the timer clears on
// the main thread when it lets the receiver go.
class TPostedTickReceiver {
 public:
  TPostedTickReceiver(TKvHiTimer* owner, TMainThread* mainThread)
      : Owner(owner), FMainThread(mainThread) {}

  TPostedTickReceiver(const TPostedTickReceiver&) = delete;
  TPostedTickReceiver& operator=(const TPostedTickReceiver&) = delete;

  // Where the ticks go; nullptr when there was no main thread to post to.
  TMainThread* MainThread() const { return FMainThread; }

  // Main thread: the tick of the clock EventID fires, if the timer is still
  // there to take it.
  void Deliver(std::uint32_t eventID);
  // Main thread: the timer lets go; ticks still queued are dropped.
  void Release() { Owner = nullptr; }

 private:
  TKvHiTimer* Owner;
  TMainThread* const FMainThread;
};

// The periodic clock of the event path: a thread that posts a tick tagged
// EventID to Receiver's main thread every Interval, until destroyed. A wake
// more than a period late starts a new schedule instead of catching up.
class TTickPostingClock {
 public:
  // Throws std::system_error when the thread cannot be started.
  TTickPostingClock(std::shared_ptr<TPostedTickReceiver> receiver, std::uint32_t eventID,
                    std::uint16_t interval);
  ~TTickPostingClock();

  TTickPostingClock(const TTickPostingClock&) = delete;
  TTickPostingClock& operator=(const TTickPostingClock&) = delete;

 private:
  void Run();
  void PostTick();

  const std::shared_ptr<TPostedTickReceiver> FReceiver;
  const std::uint32_t FEventID;
  const std::chrono::steady_clock::duration FPeriod;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStopping = false;
  std::thread FThread;
};
