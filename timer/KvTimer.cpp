#include "timer/KvTimer.h"

#include <chrono>
#include <system_error>

#include "timer/MainThread.h"
#include "timer/PostedTicks.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr const char* NotEnoughTimers = "Not enough timers available";

// The deadline of the worker tick running on this thread, if one runs.
thread_local const TClock::time_point* CurrentDue = nullptr;

struct TDueScope {
  const TClock::time_point* const Outer;
  explicit TDueScope(const TClock::time_point& Due) : Outer(CurrentDue) { CurrentDue = &Due; }
  ~TDueScope() { CurrentDue = Outer; }
};

// How long the stop waits between looks at a finished worker while it
// serves synchronised calls; the worker's end wakes it earlier.
constexpr std::chrono::milliseconds StopServeSlice(10);

}  // namespace

// ---------------------------------------------------------------------------
// Worker path

TKvThreadedTimer::TKvThreadedTimer(TKvHiTimer* AOwner, TMainThread* AMainThread)
    : Owner(AOwner), MainThread(AMainThread) {
  SyncTick = [this] {
    // A tick still queued when its stop began has not started: drop it.
    if (IsTerminated()) return;
    RunningOnMain = true;
    struct TReset {
      bool& Flag;
      ~TReset() { Flag = false; }
    } Reset{RunningOnMain};
    const TDueScope Due(FTickDeadline);
    Owner->DoTimer();
  };
}

TKvThreadedTimer::~TKvThreadedTimer() {
  if (Thread.joinable()) {
    Terminate();
    // The thread itself may drop the last reference at its end (its owner
    // let go without joining, e.g. after a stop that came before the thread
    // existed). It cannot join itself; it is past its last use of this
    // object, so it is left to finish on its own.
    if (std::this_thread::get_id() == Thread.get_id())
      Thread.detach();
    else
      Thread.join();
  }
}

void TKvThreadedTimer::Start(const std::shared_ptr<TKvThreadedTimer>& Self) {
  Self->Self = Self;
  try {
    Self->Thread = std::thread([Worker = Self.get()] { Worker->Execute(); });
  } catch (...) {
    Self->Self.reset();
    throw;
  }
  // Once this returns the worker runs at its priority and its first deadline
  // is under way. The worker waits for the handle to be stored, since a stop
  // from its own first tick reads it.
  std::unique_lock<std::mutex> Guard(Self->Lock);
  Self->Launched = true;
  Self->Wake.notify_all();
  Self->Wake.wait(Guard, [&] { return Self->Started; });
}

void TKvThreadedTimer::Terminate() {
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Terminated.store(true, std::memory_order_release);
  }
  Wake.notify_all();
}

bool TKvThreadedTimer::Stop() {
  Terminate();
  if (!Thread.joinable()) return true;
  const bool OnMain = MainThread != nullptr && MainThread->IsMainThread();
  if (std::this_thread::get_id() == Thread.get_id() || (OnMain && RunningOnMain)) return false;
  if (OnMain) {
    while (!Finished()) MainThread->CheckSynchronize(StopServeSlice);
  }
  Thread.join();
  return true;
}

void TKvThreadedTimer::Detach() {
  Terminate();
  if (!Thread.joinable()) return;
  Detached = true;
  Thread.detach();
}

void TKvThreadedTimer::Execute() {
  FScheduling = RaiseCurrentThread(FPriority);
  {
    std::unique_lock<std::mutex> Guard(Lock);
    Wake.wait(Guard, [this] { return Launched; });
    Started = true;
  }
  Wake.notify_all();
  try {
    Run();
  } catch (...) {
    // The handler's exception ends the worker; the owner copes with the
    // finished thread at its next restart or destruction.
    FFatalException = std::current_exception();
  }
  // Keeps this object alive to the end of the body even when the owner has
  // let go (a stop from inside a tick); it may be the last reference.
  std::shared_ptr<TKvThreadedTimer> Keep = std::move(Self);
  // Nobody waits for a detached worker, and its main thread may be gone.
  TMainThread* const Notify = Detached ? nullptr : MainThread;
  FFinished.store(true, std::memory_order_release);
  if (Notify != nullptr) Notify->WakeMainThread();
}

bool TKvThreadedTimer::StopCondition() const {
  return IsTerminated() || (MainThread != nullptr && MainThread->Terminated());
}

bool TKvThreadedTimer::SleepUntil(TClock::time_point Deadline) {
  std::unique_lock<std::mutex> Guard(Lock);
  return !Wake.wait_until(Guard, Deadline, [this] { return IsTerminated(); });
}

void TKvThreadedTimer::Run() {
  const TClock::duration Period = std::chrono::milliseconds(FInterval);
  TClock::time_point Deadline = TClock::now();
  while (!IsTerminated()) {
    Deadline += Period;
    if (!SleepUntil(Deadline)) break;
    const TClock::time_point Woke = TClock::now();
    FTickDeadline = Deadline;
    // A wake far behind its deadline (a stall, a suspend) starts a new
    // schedule: lost time is not caught up with ticks back to back.
    if (Woke - Deadline > Period / 2) Deadline = Woke;
    // After the quit request the worker keeps sleeping its interval and
    // fires nothing until it is stopped.
    if (StopCondition() || !Owner->Enabled()) continue;

    // Only the tick itself counts as its run time, not our own bookkeeping.
    const TClock::time_point TickStart = TClock::now();
    if (Owner->Synchronize() && MainThread != nullptr) {
      MainThread->Synchronize(SyncTick);
    } else {
      const TDueScope Due(FTickDeadline);
      Owner->DoTimer();
    }
    Deadline += TClock::now() - TickStart;
  }
}

// ---------------------------------------------------------------------------
// The component

TKvHiTimer::TKvHiTimer(void* AOwner) : TKvHiTimer(AOwner, 1000) {}

TKvHiTimer::TKvHiTimer(void* AOwner, std::uint16_t AInterval)
    : FOwner(AOwner), FInterval(AInterval) {}

TKvHiTimer::~TKvHiTimer() {
  FDestroying = true;
  // The source stops before OnTimer is cleared: a worker may be calling it.
  StopSource();
  if (FRetiredThread) FRetiredThread->Detach();  // destroyed from inside its tick
  FOnTimer = nullptr;
  FEnabled.store(false, std::memory_order_release);
  ReleaseReceiver();
}

void TKvHiTimer::SetEnabled(bool Value) {
  FEnabled.store(Value, std::memory_order_release);
  UpdateTimer();
}

void TKvHiTimer::SetInterval(std::uint16_t Value) {
  if (Value == FInterval) return;
  if (Value < FPeriodMin || Value > FPeriodMax) Value = 1000;
  FInterval = Value;
  UpdateTimer();
}

void TKvHiTimer::SetUseThread(bool Value) {
  if (Value == FUseThread) return;
  FUseThread = Value;
  UpdateTimer();
}

void TKvHiTimer::SetThreadPriority(TThreadPriority Value) {
  if (Value == FThreadPriority) return;
  FThreadPriority = Value;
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
    std::shared_ptr<TKvThreadedTimer> Worker = std::move(FTimerThread);
    if (!Worker->Stop()) {
      // Stops nested in ticks of two workers at once: let the older one go.
      if (FRetiredThread) FRetiredThread->Detach();
      FRetiredThread = std::move(Worker);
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
  auto Worker = std::make_shared<TKvThreadedTimer>(this, FMainThread);
  Worker->SetInterval(FInterval);
  Worker->SetPriority(FThreadPriority);
  // Stored before the thread exists: a handler that stops the timer from the
  // worker itself must find it.
  FTimerThread = Worker;
  try {
    TKvThreadedTimer::Start(Worker);
  } catch (...) {
    FTimerThread.reset();
    throw;
  }
  FWorkerScheduling = Worker->Scheduling();
}

void TKvHiTimer::StartEventClock() {
  // Without a main thread queue there is nowhere to post ticks to.
  std::uint32_t EventID = 0;
  if (FWindowHandle->MainThread() != nullptr) {
    EventID = ++FLastTimerID;
    if (EventID == 0) EventID = ++FLastTimerID;
    try {
      FEventClock = std::make_unique<TTickPostingClock>(FWindowHandle, EventID, FInterval);
    } catch (const std::system_error&) {
      EventID = 0;
    }
  }
  FTimerID = EventID;
  FInTimer = false;
  if (FTimerID == 0) throw EOutOfResources(NotEnoughTimers);
}

void TKvHiTimer::FirePostedTick(std::uint32_t EventID) {
  // A tick of a clock already stopped, still in the queue: not ours.
  if (EventID != FTimerID || FTimerID == 0) return;
  if (FInTimer) return;
  // The handler may let the receiver go; the report still needs its thread.
  TMainThread* const Reporter = FWindowHandle ? FWindowHandle->MainThread() : nullptr;
  FInTimer = true;
  try {
    DoTimer();
  } catch (...) {
    // InTimer stays set: later ticks are dropped until the next restart.
    if (Reporter != nullptr) Reporter->HandleException(std::current_exception());
    return;
  }
  FInTimer = false;
}
