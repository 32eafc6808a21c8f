#pragma once

// TKvHiTimer: fires OnTimer every Interval milliseconds, either from a worker
// thread (UseThread true, what the engine uses) or from a periodic clock that
// posts each tick to the main thread's queue (UseThread false).
//
// Setters, construction and destruction belong to the main thread. Once a
// setter or the destructor has stopped the running source and returned, that
// source calls OnTimer no more. A handler may also stop or restart the timer
// from inside its own tick on the worker, as long as the main thread leaves
// the timer alone meanwhile.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "rt/ThreadPriority.h"

class TMainThread;
class TKvHiTimer;
class TPostedTickReceiver;
class TTickPostingClock;

using TNotifyEvent = std::function<void(void* Sender)>;

// Raised by a setter when the event path's clock cannot be started.
class EOutOfResources : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The worker of the thread path. It sleeps to absolute deadlines on the
// monotonic clock: the next deadline is the previous one plus the tick's run
// time plus Interval, so the period is Interval plus the tick while the
// sleep's own lateness never adds up to drift.
class TKvThreadedTimer {
 public:
  TKvThreadedTimer(TKvHiTimer* owner, TMainThread* mainThread);
  ~TKvThreadedTimer();

  TKvThreadedTimer(const TKvThreadedTimer&) = delete;
  TKvThreadedTimer& operator=(const TKvThreadedTimer&) = delete;

  // Before Start only.
  std::uint32_t Interval() const { return FInterval; }
  void SetInterval(std::uint32_t value) { FInterval = value; }
  TThreadPriority Priority() const { return FPriority; }
  void SetPriority(TThreadPriority value) { FPriority = value; }

  // Starts the thread and returns once it runs at its priority. Self keeps
  // the worker alive for as long as its thread runs.
  static void Start(const std::shared_ptr<TKvThreadedTimer>& self);

  // Marks the worker terminated and wakes its sleep. Any thread.
  void Terminate();
  bool IsTerminated() const { return FTerminated.load(std::memory_order_acquire); }

  // Main thread: Terminate, then return true once no tick runs and none will
  // start, serving the worker's synchronised calls meanwhile. From inside one
  // of this worker's own ticks (on the worker, or its synchronised call on
  // the main thread) it cannot wait for that tick: it returns false, and the
  // worker ends by itself when the tick returns; Stop it again later to
  // collect it.
  bool Stop();
  // Last resort for a worker whose owner goes away inside its tick: the
  // thread releases this object itself when it ends.
  void Detach();

  // The thread body has returned: after a stop, or after OnTimer threw.
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  // What ended the thread body early, if anything. Read once Finished.
  std::exception_ptr FatalException() const { return FFatalException; }
  TWorkerSchedulingType Scheduling() const { return FScheduling; }
  // The deadline the current tick was due at. Only meaningful read from
  // inside a tick that runs on the worker (for measuring wake-up error).
  std::chrono::steady_clock::time_point TickDeadline() const { return FTickDeadline; }

 private:
  void Execute();
  void Run();
  bool StopCondition() const;
  // Sleeps until Deadline or Terminate; false when woken by Terminate.
  bool SleepUntil(std::chrono::steady_clock::time_point deadline);

  TKvHiTimer* const Owner;
  TMainThread* const FMainThread;
  std::uint32_t FInterval = 1000;
  TThreadPriority FPriority = tpNormal;
  TWorkerSchedulingType FScheduling;
  std::chrono::steady_clock::time_point FTickDeadline;

  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FLaunched = false;  // under Lock: Thread holds the worker
  bool FStarted = false;   // under Lock
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::exception_ptr FFatalException;
  bool FRunningOnMain = false;              // main thread only: inside a synchronised tick
  bool FDetached = false;                   // written before the worker can see its end
  std::function<void()> FSyncTick;          // built once, so a synchronised tick allocates nothing
  std::shared_ptr<TKvThreadedTimer> FSelf;  // set while the thread runs
};

class TKvHiTimer {
 public:
  // The periods SetInterval accepts (PeriodMin..PeriodMax), in ms. The
  // monotonic clock sets no bounds of its own: 1 is the shortest whole
  // millisecond, and the upper bound lets every nonzero 16-bit interval
  // through. Nor is there a system timer resolution to raise: high-resolution
  // timers are always on, and each worker asks for the minimum timer slack.
  static constexpr std::uint32_t kPlatformPeriodMin = 1;
  static constexpr std::uint32_t kPlatformPeriodMax = 1000000;

  // AOwner is the component that owns this timer; ownership itself is the
  // owner's std::unique_ptr. The second form stores AInterval as it comes,
  // without the range test of SetInterval.
  explicit TKvHiTimer(void* owner = nullptr);
  TKvHiTimer(void* owner, std::uint16_t interval);
  virtual ~TKvHiTimer();

  TKvHiTimer(const TKvHiTimer&) = delete;
  TKvHiTimer& operator=(const TKvHiTimer&) = delete;

  void* Owner() const { return FOwner; }

  bool Enabled() const { return FEnabled.load(std::memory_order_acquire); }
  void SetEnabled(bool value);  // always restarts, also with an unchanged value

  // Equal value: nothing. Outside PeriodMin..PeriodMax (with a 16-bit value
  // that is only 0) it becomes 1000; then the source restarts.
  std::uint16_t Interval() const { return FInterval; }
  void SetInterval(std::uint16_t value);

  // Kept for the event path's start; its clock is the monotonic clock, whose
  // resolution is far below a millisecond, so it has nothing to tune.
  std::uint16_t TimerRes() const { return FTimerRes; }
  void SetTimerRes(std::uint16_t value) { FTimerRes = value; }

  // The worker calls it without a lock: assign it while no source runs.
  const TNotifyEvent& OnTimer() const { return FOnTimer; }
  void SetOnTimer(TNotifyEvent value) { FOnTimer = std::move(value); }

  bool Synchronize() const { return FSynchronize.load(std::memory_order_acquire); }
  void SetSynchronize(bool value) { FSynchronize.store(value, std::memory_order_release); }

  bool UseThread() const { return FUseThread; }
  void SetUseThread(bool value);
  // The thread ticks are handed to (Synchronize, the event path); nullptr,
  // the default, leaves the worker to run them itself and gives the event
  // path no clock. Taken by the next start of the timer's source.
  TMainThread* MainThread() const { return FMainThread; }
  void SetMainThread(TMainThread* value) { FMainThread = value; }

  TThreadPriority ThreadPriority() const { return FThreadPriority; }
  void SetThreadPriority(TThreadPriority value);

  // A component being designed never ticks: UpdateTimer does nothing.
  bool Designing() const { return FDesigning; }
  void SetDesigning(bool value) { FDesigning = value; }

  std::uint32_t PeriodMin() const { return FPeriodMin; }
  std::uint32_t PeriodMax() const { return FPeriodMax; }
  bool InTimer() const { return FInTimer; }
  std::uint32_t TimerID() const { return FTimerID; }
  // The running worker. Holding on to it keeps the object (not the thread)
  // alive, e.g. to see that a restart terminated it.
  std::shared_ptr<const TKvThreadedTimer> TimerThread() const { return FTimerThread; }

  // The event path's receiver of posted ticks (timer/PostedTicks.h), nullptr
  // when absent: a restart with UseThread false creates it, one with
  // UseThread true lets it go.
  const TPostedTickReceiver* WindowHandle() const { return FWindowHandle.get(); }

  // What the latest worker got for ThreadPriority (spNone before the first).
  TWorkerSchedulingType WorkerScheduling() const { return FWorkerScheduling; }

  // Stops the running source and starts the one the properties ask for; the
  // first tick comes a full interval after the call.
  void UpdateTimer();

  // Calls OnTimer with this timer as Sender, when it is assigned. Both paths
  // fire their ticks through it.
  virtual void DoTimer();

  // The time the tick running on the calling thread was due at: the worker's
  // deadline, not the moment it woke. Now outside a worker's tick.
  static std::chrono::steady_clock::time_point CurrentTickDue();

 private:
  friend class TKvThreadedTimer;
  friend class TPostedTickReceiver;

  void StopSource();
  void StartWorker();
  void StartEventClock();
  // Main thread: a tick the event path's clock EventID posted.
  void FirePostedTick(std::uint32_t eventID);
  void ReleaseReceiver();

  void* const FOwner;
  TMainThread* FMainThread = nullptr;
  std::atomic<bool> FEnabled{false};
  bool FInTimer = false;
  std::uint16_t FInterval = 1000;
  std::uint32_t FTimerID = 0;
  std::uint32_t FPeriodMin = kPlatformPeriodMin;
  std::uint32_t FPeriodMax = kPlatformPeriodMax;
  TNotifyEvent FOnTimer;
  std::shared_ptr<TPostedTickReceiver> FWindowHandle;
  std::shared_ptr<TKvThreadedTimer> FTimerThread;
  // A worker stopped from inside its own tick, collected at the next stop.
  std::shared_ptr<TKvThreadedTimer> FRetiredThread;
  std::unique_ptr<TTickPostingClock> FEventClock;
  TThreadPriority FThreadPriority = tpNormal;
  std::atomic<bool> FSynchronize{true};
  bool FUseThread = true;
  std::uint16_t FTimerRes = 0;
  bool FDesigning = false;
  bool FDestroying = false;
  std::uint32_t FLastTimerID = 0;
  TWorkerSchedulingType FWorkerScheduling;
};
