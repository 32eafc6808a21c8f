#include "timer/KvTimer.h"

#include <chrono>
#include <system_error>

#include "timer/MainThread.h"
#include "timer/PostedTicks.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr const char* kNotEnoughTimers = "Not enough timers available";

// The deadline of the worker tick running on this thread, if one runs.
thread_local const TClock::time_point* CurrentDue = nullptr;

struct TDueScope {
  const TClock::time_point* const Outer;
  explicit TDueScope(const TClock::time_point& due) : Outer(CurrentDue) { CurrentDue = &due; }
  ~TDueScope() { CurrentDue = Outer; }
};

// How long the stop waits between looks at a finished worker while it
// serves synchronised calls; the worker's end wakes it earlier.
constexpr std::chrono::milliseconds kStopServeSlice(10);

}  // namespace

// ---------------------------------------------------------------------------
// Worker path

TKvThreadedTimer::TKvThreadedTimer(TKvHiTimer* owner, TMainThread* mainThread)
    : Owner(owner), FMainThread(mainThread) {
  FSyncTick = [this] {
    // A tick still queued when its stop began has not started: drop it.
    if (IsTerminated()) return;
    FRunningOnMain = true;
    struct TReset {
      bool& Flag;
      ~TReset() { Flag = false; }
    } reset{FRunningOnMain};
    const TDueScope due(FTickDeadline);
    Owner->DoTimer();
  };
}

TKvThreadedTimer::~TKvThreadedTimer() {
  if (FThread.joinable()) {
    Terminate();
    // The thread itself may drop the last reference at its end (its owner
    // let go without joining, e.g. after a stop that came before the thread
    // existed). It cannot join itself; it is past its last use of this
    // object, so it is left to finish on its own.
    if (std::this_thread::get_id() == FThread.get_id())
      FThread.detach();
    else
      FThread.join();
  }
}

void TKvThreadedTimer::Start(const std::shared_ptr<TKvThreadedTimer>& self) {
  self->FSelf = self;
  try {
    self->FThread = std::thread([worker = self.get()] { worker->Execute(); });
  } catch (...) {
    self->FSelf.reset();
    throw;
  }
  // Once this returns the worker runs at its priority and its first deadline
  // is under way. The worker waits for the handle to be stored, since a stop
  // from its own first tick reads it.
  std::unique_lock<std::mutex> guard(self->FLock);
  self->FLaunched = true;
  self->FWake.notify_all();
  self->FWake.wait(guard, [&] { return self->FStarted; });
}

void TKvThreadedTimer::Terminate() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FTerminated.store(true, std::memory_order_release);
  }
  FWake.notify_all();
}

bool TKvThreadedTimer::Stop() {
  Terminate();
  if (!FThread.joinable()) return true;
  const bool onMain = FMainThread != nullptr && FMainThread->IsMainThread();
  if (std::this_thread::get_id() == FThread.get_id() || (onMain && FRunningOnMain)) return false;
  if (onMain) {
    while (!Finished()) FMainThread->CheckSynchronize(kStopServeSlice);
  }
  FThread.join();
  return true;
}

void TKvThreadedTimer::Detach() {
  Terminate();
  if (!FThread.joinable()) return;
  FDetached = true;
  FThread.detach();
}

void TKvThreadedTimer::Execute() {
  FScheduling = RaiseCurrentThread(FPriority);
  {
    std::unique_lock<std::mutex> guard(FLock);
    FWake.wait(guard, [this] { return FLaunched; });
    FStarted = true;
  }
  FWake.notify_all();
  try {
    Run();
  } catch (...) {
    // The handler's exception ends the worker; the owner copes with the
    // finished thread at its next restart or destruction.
    FFatalException = std::current_exception();
  }
  // Keeps this object alive to the end of the body even when the owner has
  // let go (a stop from inside a tick); it may be the last reference.
  std::shared_ptr<TKvThreadedTimer> keep = std::move(FSelf);
  // Nobody waits for a detached worker, and its main thread may be gone.
  TMainThread* const notify = FDetached ? nullptr : FMainThread;
  FFinished.store(true, std::memory_order_release);
  if (notify != nullptr) notify->WakeMainThread();
}

bool TKvThreadedTimer::StopCondition() const {
  return IsTerminated() || (FMainThread != nullptr && FMainThread->Terminated());
}

bool TKvThreadedTimer::SleepUntil(TClock::time_point deadline) {
  std::unique_lock<std::mutex> guard(FLock);
  return !FWake.wait_until(guard, deadline, [this] { return IsTerminated(); });
}

void TKvThreadedTimer::Run() {
  const TClock::duration period = std::chrono::milliseconds(FInterval);
  TClock::time_point deadline = TClock::now();
  while (!IsTerminated()) {
    deadline += period;
    if (!SleepUntil(deadline)) break;
    const TClock::time_point woke = TClock::now();
    FTickDeadline = deadline;
    // A wake far behind its deadline (a stall, a suspend) starts a new
    // schedule: lost time is not caught up with ticks back to back.
    if (woke - deadline > period / 2) deadline = woke;
    // After the quit request the worker keeps sleeping its interval and
    // fires nothing until it is stopped.
    if (StopCondition() || !Owner->Enabled()) continue;

    // Only the tick itself counts as its run time, not our own bookkeeping.
    const TClock::time_point tickStart = TClock::now();
    if (Owner->Synchronize() && FMainThread != nullptr) {
      FMainThread->Synchronize(FSyncTick);
    } else {
      const TDueScope due(FTickDeadline);
      Owner->DoTimer();
    }
    deadline += TClock::now() - tickStart;
  }
}

// ---------------------------------------------------------------------------
// The component

TKvHiTimer::TKvHiTimer(void* owner) : TKvHiTimer(owner, 1000) {}

TKvHiTimer::TKvHiTimer(void* owner, std::uint16_t interval) : FOwner(owner), FInterval(interval) {}

TKvHiTimer::~TKvHiTimer() {
  FDestroying = true;
  // The source stops before OnTimer is cleared: a worker may be calling it.
  StopSource();
  if (FRetiredThread) FRetiredThread->Detach();  // destroyed from inside its tick
  FOnTimer = nullptr;
  FEnabled.store(false, std::memory_order_release);
  ReleaseReceiver();
}

void TKvHiTimer::SetEnabled(bool value) {
  FEnabled.store(value, std::memory_order_release);
  UpdateTimer();
}

void TKvHiTimer::SetInterval(std::uint16_t value) {
  if (value == FInterval) return;
  if (value < FPeriodMin || value > FPeriodMax) value = 1000;
  FInterval = value;
  UpdateTimer();
}

void TKvHiTimer::SetUseThread(bool value) {
  if (value == FUseThread) return;
  FUseThread = value;
  UpdateTimer();
}

void TKvHiTimer::SetThreadPriority(TThreadPriority value) {
  if (value == FThreadPriority) return;
  FThreadPriority = value;
  if (FUseThread) UpdateTimer();
}

void TKvHiTimer::DoTimer() {
  if (FOnTimer) FOnTimer(this);
}

TClock::time_point TKvHiTimer::CurrentTickDue() {
  return CurrentDue != nullptr ? *CurrentDue : TClock::now();
}

void TKvHiTimer::UpdateTimer() {
  if (FDesigning) return;
  StopSource();
  if (FDestroying) return;

  if (FUseThread) {
    ReleaseReceiver();
    // An interval of 0 would tick back to back: no source, as on the event path.
    if (Enabled() && FOnTimer && FInterval != 0) StartWorker();
  } else {
    if (!FWindowHandle) FWindowHandle = std::make_shared<TPostedTickReceiver>(this, FMainThread);
    if (FInterval != 0 && Enabled() && FOnTimer) StartEventClock();
  }
}

void TKvHiTimer::StopSource() {
  if (FRetiredThread && FRetiredThread->Stop()) FRetiredThread.reset();
  if (FTimerThread) {
    std::shared_ptr<TKvThreadedTimer> worker = std::move(FTimerThread);
    if (!worker->Stop()) {
      // Stops nested in ticks of two workers at once: let the older one go.
      if (FRetiredThread) FRetiredThread->Detach();
      FRetiredThread = std::move(worker);
    }
  }
  if (FTimerID != 0) {
    FEventClock.reset();
    FTimerID = 0;
  }
}

void TKvHiTimer::ReleaseReceiver() {
  if (!FWindowHandle) return;
  FWindowHandle->Release();
  FWindowHandle.reset();
}

void TKvHiTimer::StartWorker() {
  auto worker = std::make_shared<TKvThreadedTimer>(this, FMainThread);
  worker->SetInterval(FInterval);
  worker->SetPriority(FThreadPriority);
  // Stored before the thread exists: a handler that stops the timer from the
  // worker itself must find it.
  FTimerThread = worker;
  try {
    TKvThreadedTimer::Start(worker);
  } catch (...) {
    FTimerThread.reset();
    throw;
  }
  FWorkerScheduling = worker->Scheduling();
}

void TKvHiTimer::StartEventClock() {
  // Without a main thread queue there is nowhere to post ticks to.
  std::uint32_t eventID = 0;
  if (FWindowHandle->MainThread() != nullptr) {
    eventID = ++FLastTimerID;
    if (eventID == 0) eventID = ++FLastTimerID;
    try {
      FEventClock = std::make_unique<TTickPostingClock>(FWindowHandle, eventID, FInterval);
    } catch (const std::system_error&) {
      eventID = 0;
    }
  }
  FTimerID = eventID;
  FInTimer = false;
  if (FTimerID == 0) throw EOutOfResources(kNotEnoughTimers);
}

void TKvHiTimer::FirePostedTick(std::uint32_t eventID) {
  // A tick of a clock already stopped, still in the queue: not ours.
  if (eventID != FTimerID || FTimerID == 0) return;
  if (FInTimer) return;
  // The handler may let the receiver go; the report still needs its thread.
  TMainThread* const reporter = FWindowHandle ? FWindowHandle->MainThread() : nullptr;
  FInTimer = true;
  try {
    DoTimer();
  } catch (...) {
    // InTimer stays set: later ticks are dropped until the next restart.
    if (reporter != nullptr) reporter->HandleException(std::current_exception());
    return;
  }
  FInTimer = false;
}
