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
  TPostedTickReceiver(TKvHiTimer* AOwner, TMainThread* AMainThread)
      : Owner(AOwner), FMainThread(AMainThread) {}

  TPostedTickReceiver(const TPostedTickReceiver&) = delete;
  TPostedTickReceiver& operator=(const TPostedTickReceiver&) = delete;

  // Where the ticks go; nullptr when there was no main thread to post to.
  TMainThread* MainThread() const { return FMainThread; }

  // Main thread: the tick of the clock EventID fires, if the timer is still
  // there to take it.
  void Deliver(std::uint32_t EventID);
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
  TTickPostingClock(std::shared_ptr<TPostedTickReceiver> AReceiver, std::uint32_t AEventID,
                    std::uint16_t AInterval);
  ~TTickPostingClock();

  TTickPostingClock(const TTickPostingClock&) = delete;
  TTickPostingClock& operator=(const TTickPostingClock&) = delete;

 private:
  void Run();
  void PostTick();

  const std::shared_ptr<TPostedTickReceiver> Receiver;
  const std::uint32_t EventID;
  const std::chrono::steady_clock::duration Period;
  std::mutex Lock;
  std::condition_variable Wake;
  bool Stopping = false;
  std::thread Thread;
};
