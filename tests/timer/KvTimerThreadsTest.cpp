// TKvHiTimer with real threads and the monotonic clock. Assertions are on
// order and counts; waits only bound how long a test may take to see them.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/QueuedMainThread.h"
#include "tests/timer/CountingAllocator.h"
#include "timer/KvTimer.h"
#include "timer/MainThread.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr auto Patience = 10s;

// Every tick the handler saw: where, when, and from whom.
class TTickLog {
 public:
  void Record(void* Sender) {
    std::lock_guard<std::mutex> Guard(Lock);
    Ticks.push_back({std::this_thread::get_id(), TClock::now(), Sender});
    Count.fetch_add(1);
  }

  struct TTick {
    std::thread::id Thread;
    TClock::time_point Time;
    void* Sender;
  };

  std::vector<TTick> Snapshot() {
    std::lock_guard<std::mutex> Guard(Lock);
    return Ticks;
  }

  std::atomic<int> Count{0};

 private:
  std::mutex Lock;
  std::vector<TTick> Ticks;
};

template <class TPredicate>
bool WaitUntil(TPredicate Done, std::chrono::milliseconds Limit = Patience) {
  const auto Until = TClock::now() + Limit;
  while (!Done()) {
    if (TClock::now() > Until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class KvTimerThreads : public ::testing::Test {
 protected:
  // Runs the main thread's queue until Done holds.
  template <class TPredicate>
  bool PumpUntil(TPredicate Done, std::chrono::milliseconds Limit = Patience) {
    const auto Until = TClock::now() + Limit;
    while (!Done()) {
      if (TClock::now() > Until) return false;
      Main.ProcessMessages(1ms);
    }
    return true;
  }

  // Runs the main thread's queue for a while, for ticks that must not come.
  void PumpFor(std::chrono::milliseconds Span) {
    const auto Until = TClock::now() + Span;
    while (TClock::now() < Until) Main.ProcessMessages(1ms);
  }

  void StartLogging(TKvHiTimer& Timer, std::uint16_t Interval, bool Synchronized) {
    Timer.SetSynchronize(Synchronized);
    Timer.SetOnTimer([this](void* Sender) { Log.Record(Sender); });
    Timer.SetInterval(Interval);
    Timer.SetEnabled(true);
  }

  TQueuedMainThread Main;
  TTickLog Log;
};

// ---------------------------------------------------------------------------
// Worker path

TEST_F(KvTimerThreads, WorkerTicksOnItsOwnThreadWhenNotSynchronized) {
  TKvHiTimer Timer;
  Timer.SetMainThread(&Main);
  StartLogging(Timer, 5, false);
  ASSERT_TRUE(WaitUntil([&] { return Log.Count >= 3; }));
  Timer.SetEnabled(false);
  const auto Ticks = Log.Snapshot();
  for (const auto& Tick : Ticks) {
    EXPECT_NE(Tick.Thread, std::this_thread::get_id());
    EXPECT_EQ(Tick.Thread, Ticks.front().Thread);
    EXPECT_EQ(Tick.Sender, &Timer);
  }
}

TEST_F(KvTimerThreads, SynchronizedTicksRunOnTheMainThread) {
  TKvHiTimer Timer;
  Timer.SetMainThread(&Main);
  StartLogging(Timer, 5, true);
  ASSERT_TRUE(PumpUntil([&] { return Log.Count >= 3; }));
  Timer.SetEnabled(false);
  for (const auto& Tick : Log.Snapshot()) EXPECT_EQ(Tick.Thread, std::this_thread::get_id());
}

TEST_F(KvTimerThreads, SynchronizeTakesEffectAtTheNextTickWithoutRestart) {
  TKvHiTimer Timer;
  Timer.SetMainThread(&Main);
  StartLogging(Timer, 5, false);
  ASSERT_TRUE(WaitUntil([&] { return Log.Count >= 2; }));
  const std::shared_ptr<const TKvThreadedTimer> Worker = Timer.TimerThread();
  Timer.SetSynchronize(true);
  EXPECT_EQ(Timer.TimerThread(), Worker);
  const int Before = Log.Count;
  // One tick may have read the flag just before it changed.
  ASSERT_TRUE(PumpUntil([&] { return Log.Count >= Before + 3; }));
  Timer.SetEnabled(false);
  const auto Ticks = Log.Snapshot();
  EXPECT_NE(Ticks.front().Thread, std::this_thread::get_id());
  EXPECT_EQ(Ticks[Ticks.size() - 1].Thread, std::this_thread::get_id());
  EXPECT_EQ(Ticks[Ticks.size() - 2].Thread, std::this_thread::get_id());
}

// Every restart passes through idle: the first tick after it comes a full
// interval later, from a new worker.
TEST_F(KvTimerThreads, FirstTickComesAFullIntervalAfterAnyRestart) {
  struct TCase {
    const char* Name;
    std::function<void(TKvHiTimer&)> Restart;
    std::uint16_t IntervalAfter;
  };
  const TCase Cases[] = {
      {"Enabled true again", [](TKvHiTimer& T) { T.SetEnabled(true); }, 30},
      {"new Interval", [](TKvHiTimer& T) { T.SetInterval(40); }, 40},
      {"new ThreadPriority", [](TKvHiTimer& T) { T.SetThreadPriority(tpLower); }, 30},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTickLog Ticks;
    TKvHiTimer Timer;
    Timer.SetMainThread(&Main);
    Timer.SetSynchronize(false);
    Timer.SetOnTimer([&](void* Sender) { Ticks.Record(Sender); });
    Timer.SetInterval(30);
    const auto Started = TClock::now();
    Timer.SetEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return Ticks.Count >= 1; }));
    EXPECT_GE(Ticks.Snapshot().front().Time, Started + 30ms);

    const std::shared_ptr<const TKvThreadedTimer> Before = Timer.TimerThread();
    const auto Restarted = TClock::now();
    Case.Restart(Timer);
    EXPECT_TRUE(Before->IsTerminated());
    EXPECT_NE(Timer.TimerThread(), Before);
    const int Count = Ticks.Count;
    ASSERT_TRUE(WaitUntil([&] { return Ticks.Count >= Count + 1; }));
    Timer.SetEnabled(false);
    for (const auto& Tick : Ticks.Snapshot()) {
      // Only ticks that began before the restart call may precede the full interval.
      if (Tick.Time >= Restarted) {
        EXPECT_GE(Tick.Time, Restarted + std::chrono::milliseconds(Case.IntervalAfter));
      }
    }
  }
}

TEST_F(KvTimerThreads, SettersThatRestartNothingKeepTheWorker) {
  struct TCase {
    const char* Name;
    std::function<void(TKvHiTimer&)> Set;
  };
  const TCase Cases[] = {
      {"same Interval", [](TKvHiTimer& T) { T.SetInterval(T.Interval()); }},
      {"same UseThread", [](TKvHiTimer& T) { T.SetUseThread(true); }},
      {"same ThreadPriority", [](TKvHiTimer& T) { T.SetThreadPriority(T.ThreadPriority()); }},
      {"TimerRes", [](TKvHiTimer& T) { T.SetTimerRes(3); }},
      {"Synchronize", [](TKvHiTimer& T) { T.SetSynchronize(true); }},
  };
  TKvHiTimer Timer;
  Timer.SetMainThread(&Main);
  StartLogging(Timer, 5, false);
  ASSERT_TRUE(WaitUntil([&] { return Log.Count >= 1; }));
  for (const TCase& Case : Cases) {
    const std::shared_ptr<const TKvThreadedTimer> Worker = Timer.TimerThread();
    ASSERT_NE(Worker, nullptr);
    Case.Set(Timer);
    EXPECT_EQ(Timer.TimerThread(), Worker) << Case.Name;
    EXPECT_FALSE(Worker->IsTerminated()) << Case.Name;
  }
}

// The comparison comes before the replacement by 1000.
TEST_F(KvTimerThreads, OutOfRangeIntervalRestartsEvenWhenAlready1000) {
  TKvHiTimer Timer;
  Timer.SetMainThread(&Main);
  Timer.SetSynchronize(false);
  Timer.SetOnTimer([](void*) {});
  Timer.SetEnabled(true);
  ASSERT_EQ(Timer.Interval(), 1000);
  const std::shared_ptr<const TKvThreadedTimer> Before = Timer.TimerThread();
  ASSERT_NE(Before, nullptr);
  Timer.SetInterval(0);
  EXPECT_EQ(Timer.Interval(), 1000);
  EXPECT_TRUE(Before->IsTerminated());
  EXPECT_NE(Timer.TimerThread(), Before);
  EXPECT_NE(Timer.TimerThread(), nullptr);
}

TEST_F(KvTimerThreads, HandlerAssignedLaterWaitsForTheNextRestartingSetter) {
  TKvHiTimer Timer(nullptr, 5);
  Timer.SetMainThread(&Main);
  Timer.SetSynchronize(false);
  Timer.SetEnabled(true);
  Timer.SetOnTimer([this](void* Sender) { Log.Record(Sender); });
  EXPECT_EQ(Timer.TimerThread(), nullptr);
  Timer.SetInterval(6);
  EXPECT_NE(Timer.TimerThread(), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Log.Count >= 1; }));
}

// Enabled := false returns only when no tick runs and none will start, with
// the stop landing anywhere in the tick cycle; destruction gives the same.
class KvTimerStopThreads : public KvTimerThreads, public ::testing::WithParamInterface<bool> {};

TEST_P(KvTimerStopThreads, NoTickAfterStopReturns) {
  const bool Synchronized = GetParam();
  std::atomic<int> InTick{0};
  std::atomic<bool> Stopped{true};
  std::atomic<int> Late{0};
  std::atomic<int> Ticks{0};
  auto Handler = [&](void*) {
    InTick.fetch_add(1);
    if (Stopped) Late.fetch_add(1);
    // A tick that takes time, so stops often land inside one.
    const auto Until = TClock::now() + 300us;
    while (TClock::now() < Until) {
    }
    Ticks.fetch_add(1);
    InTick.fetch_sub(1);
  };
  auto NewTimer = [&] {
    auto Timer = std::make_unique<TKvHiTimer>(nullptr, 1);
    Timer->SetMainThread(&Main);
    Timer->SetSynchronize(Synchronized);
    Timer->SetOnTimer(Handler);
    return Timer;
  };

  std::mt19937 Random(4);
  std::uniform_int_distribution<int> RunFor(0, 2500);
  auto Timer = NewTimer();
  int BusyStops = 0;
  // A loaded machine gives fewer ticks per cycle: go on until enough stops
  // have met running ticks, not for a fixed count alone.
  for (int Cycle = 0; Cycle < 2000 || (Ticks <= 100 && Cycle < 40000); ++Cycle) {
    Stopped = false;
    Timer->SetEnabled(true);
    const auto Until = TClock::now() + std::chrono::microseconds(RunFor(Random));
    while (TClock::now() < Until) {
      if (Synchronized) Main.ProcessMessages(0ms);
    }
    if (InTick > 0) ++BusyStops;
    if (Cycle % 10 == 9) {
      Timer.reset();
      Timer = NewTimer();
    } else {
      Timer->SetEnabled(false);
    }
    Stopped = true;
    ASSERT_EQ(InTick, 0) << "cycle " << Cycle;
    if (Cycle % 100 == 0) PumpFor(3ms);  // room for a stray tick to show
  }
  Timer.reset();
  PumpFor(5ms);
  EXPECT_EQ(Late, 0);
  EXPECT_GT(Ticks, 100);
  RecordProperty("StopsDuringTick", BusyStops);
  RecordProperty("Ticks", Ticks.load());
}

INSTANTIATE_TEST_SUITE_P(Synchronize, KvTimerStopThreads, ::testing::Bool());

// A main thread that counts the synchronised calls handed to it.
class TCountingSyncMainThread : public TQueuedMainThread {
 public:
  void Synchronize(const std::function<void()>& Call) override {
    Handed.fetch_add(1);
    TQueuedMainThread::Synchronize(Call);
  }
  std::atomic<int> Handed{0};
};

TEST_F(KvTimerThreads, StopServesAWorkerWaitingForTheMainThread) {
  TCountingSyncMainThread Counting;
  {
    TKvHiTimer Timer;
    Timer.SetMainThread(&Counting);
    StartLogging(Timer, 2, true);
    // Not pumping: the worker blocks handing its first tick over.
    ASSERT_TRUE(WaitUntil([&] { return Counting.Handed >= 1; }));
    Timer.SetEnabled(false);
    EXPECT_EQ(Timer.TimerThread(), nullptr);
  }
  // The tick that was still queued when the stop began never ran.
  EXPECT_EQ(Counting.ProcessMessages(), 0u);
  EXPECT_EQ(Log.Count, 0);
}

TEST_F(KvTimerThreads, StopFromInsideItsOwnTick) {
  for (bool Synchronized : {false, true}) {
    SCOPED_TRACE(Synchronized ? "synchronised" : "on the worker");
    TKvHiTimer Timer(nullptr, 3);
    Timer.SetMainThread(&Main);
    std::atomic<int> Ticks{0};
    // The worker whose tick stopped it; written before Ticks counts the tick.
    std::shared_ptr<const TKvThreadedTimer> Stopped[2];
    Timer.SetSynchronize(Synchronized);
    Timer.SetOnTimer([&](void*) {
      const int Tick = Ticks.load();
      if (Tick < 2) Stopped[Tick] = Timer.TimerThread();
      Timer.SetEnabled(false);
      Ticks.fetch_add(1);
    });
    for (int Start = 1; Start <= 2; ++Start) {
      // The second start collects the worker that stopped itself.
      Timer.SetEnabled(true);
      ASSERT_TRUE(PumpUntil([&] { return Ticks >= Start; }));
      const std::shared_ptr<const TKvThreadedTimer>& Worker = Stopped[Start - 1];
      ASSERT_NE(Worker, nullptr);
      // The worker ends by itself once the tick returns: no tick after the stop.
      ASSERT_TRUE(PumpUntil([&] { return Worker->Finished(); }));
      EXPECT_EQ(Ticks, Start);
      EXPECT_FALSE(Worker->FatalException());
      EXPECT_FALSE(Timer.Enabled());
      EXPECT_EQ(Timer.TimerThread(), nullptr);
    }
  }
}

TEST_F(KvTimerThreads, ThrowingHandlerEndsTheWorkerUntilTheNextStart) {
  for (bool Synchronized : {false, true}) {
    SCOPED_TRACE(Synchronized ? "synchronised" : "on the worker");
    TKvHiTimer Timer(nullptr, 3);
    Timer.SetMainThread(&Main);
    std::atomic<int> Ticks{0};
    Timer.SetSynchronize(Synchronized);
    Timer.SetOnTimer([&](void*) {
      Ticks.fetch_add(1);
      throw std::runtime_error("tick failed");
    });
    for (int Start = 1; Start <= 2; ++Start) {
      Timer.SetEnabled(true);
      const std::shared_ptr<const TKvThreadedTimer> Worker = Timer.TimerThread();
      ASSERT_NE(Worker, nullptr);
      // A finished worker ticks no more: this count is final.
      ASSERT_TRUE(PumpUntil([&] { return Worker->Finished(); }));
      EXPECT_EQ(Ticks, Start);
      ASSERT_TRUE(Worker->FatalException());
      try {
        std::rethrow_exception(Worker->FatalException());
      } catch (const std::runtime_error& Error) {
        EXPECT_EQ(std::string(Error.what()), "tick failed");
      }
    }
    // The main thread's exception handler saw none of it.
    EXPECT_TRUE(Main.HandledExceptions().empty());
  }
}

TEST_F(KvTimerThreads, QuitRequestStopsTicksWithoutSpinning) {
  constexpr int AtQuit = 2;
  std::atomic<bool> QuitTickDone{false};
  TKvHiTimer Timer(nullptr, 2);
  Timer.SetMainThread(&Main);
  Timer.SetSynchronize(false);
  // The quit request comes from inside a tick, so that tick is the last one
  // that can have begun before the request.
  Timer.SetOnTimer([&](void* Sender) {
    Log.Record(Sender);
    if (Log.Count == AtQuit) {
      Main.Terminate();
      QuitTickDone = true;
    }
  });
  Timer.SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return QuitTickDone.load(); }));
  timespec CpuBefore{}, CpuAfter{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &CpuBefore);
  std::this_thread::sleep_for(200ms);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &CpuAfter);
  EXPECT_EQ(Log.Count, AtQuit);
  const double CpuMs =
      (CpuAfter.tv_sec - CpuBefore.tv_sec) * 1e3 + (CpuAfter.tv_nsec - CpuBefore.tv_nsec) / 1e6;
  // A spinning worker would burn the whole 200 ms.
  EXPECT_LT(CpuMs, 100.0);
  Timer.SetEnabled(false);
}

// Between one tick and the next the worker's loop allocates nothing.
TEST_F(KvTimerThreads, WorkerAllocatesNothingBetweenTicks) {
  const std::size_t Before = ThreadAllocationCount();
  auto Probe = std::make_unique<int>(1);
  ASSERT_GT(ThreadAllocationCount(), Before) << "the counter does not count";
  constexpr int Wanted = 20;
  std::size_t Seen[Wanted] = {};
  std::atomic<int> Ticks{0};
  TKvHiTimer Timer(nullptr, 1);
  Timer.SetMainThread(&Main);
  Timer.SetSynchronize(false);
  Timer.SetThreadPriority(tpHighest);
  Timer.SetOnTimer([&](void*) {
    const int Index = Ticks.load();
    if (Index >= Wanted) return;
    Seen[Index] = ThreadAllocationCount();
    Ticks.store(Index + 1);
  });
  Timer.SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return Ticks >= Wanted; }));
  Timer.SetEnabled(false);
  for (int Index = 1; Index < Wanted; ++Index) EXPECT_EQ(Seen[Index], Seen[0]) << Index;
}

TEST_F(KvTimerThreads, WorkerRunsWithMinimumTimerSlack) {
  TKvHiTimer Timer;
  Timer.SetMainThread(&Main);
  std::atomic<long> Slack{-1};
  Timer.SetSynchronize(false);
  Timer.SetInterval(2);
  Timer.SetOnTimer([&](void*) { Slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0); });
  Timer.SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return Slack >= 0; }));
  Timer.SetEnabled(false);
  EXPECT_EQ(Slack, 1);
}

// Whatever the process may do, every priority starts a worker, and the
// worker reports what it really got.
TEST_F(KvTimerThreads, ThreadPriorityMapsToTheBestSchedulingAllowed) {
  const int Inherited = getpriority(PRIO_PROCESS, gettid());
  struct TCase {
    TThreadPriority Priority;
    TSchedulingPolicy RealTime;  // spNone: time-sharing only
    int RealTimePriority;
    int Nice;
  };
  const TCase Cases[] = {{tpIdle, spNone, 0, 19},          {tpLowest, spNone, 0, 10},
                         {tpLower, spNone, 0, 5},          {tpNormal, spNone, 0, Inherited},
                         {tpHigher, spNone, 0, -5},        {tpHighest, spRoundRobin, 20, -10},
                         {tpTimeCritical, spFifo, 40, -15}};
  TKvHiTimer Timer;
  Timer.SetMainThread(&Main);
  Timer.SetSynchronize(false);
  Timer.SetOnTimer([](void*) {});
  Timer.SetInterval(1000);
  Timer.SetEnabled(true);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(static_cast<int>(Case.Priority));
    const std::shared_ptr<const TKvThreadedTimer> Before = Timer.TimerThread();
    Timer.SetThreadPriority(Case.Priority);
    EXPECT_TRUE(Before->IsTerminated());  // restarted
    EXPECT_NE(Timer.TimerThread(), Before);
    const TWorkerSchedulingType Got = Timer.WorkerScheduling();
    EXPECT_EQ(Got.Policy, Timer.TimerThread()->Scheduling().Policy);
    if (Got.RealTime()) {
      EXPECT_EQ(Got.Policy, Case.RealTime);
      EXPECT_GE(Got.RealTimePriority, 1);
      EXPECT_LE(Got.RealTimePriority, Case.RealTimePriority);
    } else {
      EXPECT_EQ(Got.Policy, spOther);
      if (Case.Nice >= Inherited) {
        EXPECT_EQ(Got.Nice, Case.Nice);  // lowering is always allowed
      } else {
        EXPECT_TRUE(Got.Nice <= Inherited && Got.Nice >= Case.Nice) << Got.Nice;
      }
    }
  }
  Timer.SetEnabled(false);
}

TEST_F(KvTimerThreads, ThreadPriorityRestartsNothingOnTheEventPath) {
  TKvHiTimer Timer;
  Timer.SetMainThread(&Main);
  Timer.SetUseThread(false);
  StartLogging(Timer, 50, false);
  const std::uint32_t Event = Timer.TimerID();
  ASSERT_NE(Event, 0u);
  Timer.SetThreadPriority(tpHighest);
  EXPECT_EQ(Timer.TimerID(), Event);
}

TEST_F(KvTimerThreads, SwitchingUseThreadSwapsTheSource) {
  TKvHiTimer Timer;
  Timer.SetMainThread(&Main);
  StartLogging(Timer, 5, false);
  ASSERT_NE(Timer.TimerThread(), nullptr);
  Timer.SetUseThread(false);
  EXPECT_EQ(Timer.TimerThread(), nullptr);
  EXPECT_NE(Timer.TimerID(), 0u);
  EXPECT_NE(Timer.WindowHandle(), nullptr);
  Timer.SetUseThread(true);
  EXPECT_EQ(Timer.TimerID(), 0u);
  EXPECT_EQ(Timer.WindowHandle(), nullptr);
  EXPECT_NE(Timer.TimerThread(), nullptr);
}

TEST_F(KvTimerThreads, DestructionWhileRunningStopsTheWorker) {
  std::atomic<bool> Destroyed{false};
  std::atomic<int> Late{0};
  {
    TKvHiTimer Timer(nullptr, 1);
    Timer.SetMainThread(&Main);
    Timer.SetSynchronize(false);
    Timer.SetOnTimer([&](void*) {
      if (Destroyed) Late.fetch_add(1);
      Log.Record(nullptr);
    });
    Timer.SetEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return Log.Count >= 3; }));
  }
  Destroyed = true;
  // Room for a worker the destructor failed to stop to show itself.
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Late, 0);
}

// A stop from another thread that lands between a start storing its worker
// and creating the worker's thread finds nothing to join and lets the worker
// go; the start's own reference then goes too, so the worker's thread may
// hold the last one. Its destructor must not join the thread it runs on
// ("Resource deadlock avoided" ended the process).
TEST_F(KvTimerThreads, AWorkerHoldingItsOwnLastReferenceEndsQuietly) {
  TKvHiTimer Timer(nullptr, 1);
  Timer.SetMainThread(&Main);
  std::vector<std::weak_ptr<TKvThreadedTimer>> Released;
  for (int Round = 0; Round < 2000; ++Round) {
    auto Worker = std::make_shared<TKvThreadedTimer>(&Timer, nullptr);
    Worker->SetInterval(1);
    EXPECT_TRUE(Worker->Stop());  // no thread yet: nothing to wait for
    TKvThreadedTimer::Start(Worker);
    Released.push_back(Worker);
    Worker.reset();  // races the worker's own end for the last reference
  }
  // Whoever let go last, every worker ends and is destroyed.
  EXPECT_TRUE(WaitUntil([&] {
    for (const auto& Weak : Released)
      if (!Weak.expired()) return false;
    return true;
  }));
}

// ---------------------------------------------------------------------------
// Event path

TEST_F(KvTimerThreads, EventPathPostsTicksToTheMainThread) {
  TKvHiTimer Timer;
  Timer.SetMainThread(&Main);
  Timer.SetUseThread(false);
  StartLogging(Timer, 5, false);
  EXPECT_NE(Timer.TimerID(), 0u);
  EXPECT_EQ(Timer.TimerThread(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return Log.Count >= 3; }));
  Timer.SetEnabled(false);
  for (const auto& Tick : Log.Snapshot()) {
    EXPECT_EQ(Tick.Thread, std::this_thread::get_id());
    EXPECT_EQ(Tick.Sender, &Timer);
  }
}

TEST_F(KvTimerThreads, EventPathHandlesQueuedTicksOneAfterAnother) {
  TKvHiTimer Timer;
  Timer.SetMainThread(&Main);
  Timer.SetUseThread(false);
  StartLogging(Timer, 2, false);
  // The main thread is busy: ticks queue up.
  ASSERT_TRUE(WaitUntil([&] { return Main.PendingPosted() >= 4; }));
  const std::size_t Ran = Main.ProcessMessages();
  EXPECT_GE(Ran, 4u);
  EXPECT_EQ(Log.Count, static_cast<int>(Ran));
  Timer.SetEnabled(false);
}

TEST_F(KvTimerThreads, EventPathDropsTicksQueuedBeforeTheStop) {
  TKvHiTimer Timer;
  Timer.SetMainThread(&Main);
  Timer.SetUseThread(false);
  StartLogging(Timer, 2, false);
  ASSERT_TRUE(WaitUntil([&] { return Main.PendingPosted() >= 3; }));
  Timer.SetEnabled(false);
  EXPECT_EQ(Timer.TimerID(), 0u);
  EXPECT_GE(Main.ProcessMessages(), 3u);
  EXPECT_EQ(Log.Count, 0);
}

// Ticks queued for a timer that is gone reach its released receiver, which
// drops them.
TEST_F(KvTimerThreads, EventPathTicksQueuedPastTheTimersEndAreDropped) {
  auto Timer = std::make_unique<TKvHiTimer>();
  Timer->SetMainThread(&Main);
  Timer->SetUseThread(false);
  StartLogging(*Timer, 2, false);
  ASSERT_TRUE(WaitUntil([&] { return Main.PendingPosted() >= 3; }));
  Timer.reset();
  EXPECT_GE(Main.ProcessMessages(), 3u);
  EXPECT_EQ(Log.Count, 0);
}

TEST_F(KvTimerThreads, EventPathDropsATickThatArrivesDuringATick) {
  TKvHiTimer Timer;
  Timer.SetMainThread(&Main);
  Timer.SetUseThread(false);
  int Calls = 0;
  std::size_t Nested = 0;
  bool InTimerInside = false;
  Timer.SetOnTimer([&](void*) {
    if (++Calls > 1) return;
    InTimerInside = Timer.InTimer();
    // A handler that pumps messages: the next tick is dispatched inside it.
    const auto Until = TClock::now() + Patience;
    while (Nested == 0 && TClock::now() < Until) Nested = Main.ProcessMessages(1ms);
  });
  Timer.SetInterval(3);
  Timer.SetEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return Calls >= 1; }));
  EXPECT_TRUE(InTimerInside);
  EXPECT_GE(Nested, 1u);
  EXPECT_EQ(Calls, 1);  // the nested ticks were dropped
  EXPECT_FALSE(Timer.InTimer());
  ASSERT_TRUE(PumpUntil([&] { return Calls >= 3; }));  // later ticks come again
  Timer.SetEnabled(false);
}

TEST_F(KvTimerThreads, EventPathHandlerExceptionGoesToTheMainThreadAndBlocksLaterTicks) {
  TKvHiTimer Timer;
  Timer.SetMainThread(&Main);
  Timer.SetUseThread(false);
  int Calls = 0;
  Timer.SetOnTimer([&](void*) {
    ++Calls;
    throw std::runtime_error("handler failed");
  });
  Timer.SetInterval(2);
  Timer.SetEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return Main.HandledExceptions().size() == 1; }));
  EXPECT_TRUE(Timer.InTimer());
  // Later ticks keep coming and are all dropped.
  std::size_t Dispatched = 0;
  ASSERT_TRUE(PumpUntil([&] {
    Dispatched += Main.ProcessMessages(1ms);
    return Dispatched >= 5;
  }));
  EXPECT_EQ(Calls, 1);
  try {
    std::rethrow_exception(Main.HandledExceptions().front());
  } catch (const std::runtime_error& Error) {
    EXPECT_EQ(std::string(Error.what()), "handler failed");
  }
  // A restart clears InTimer.
  Timer.SetEnabled(true);
  EXPECT_FALSE(Timer.InTimer());
  ASSERT_TRUE(PumpUntil([&] { return Calls == 2; }));
  Timer.SetEnabled(false);
}

}  // namespace
