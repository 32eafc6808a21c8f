// Scheduling of the program's time-critical threads. Every test changes the
// scheduling of a thread of its own, never the test runner's.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "rt/ThreadPriority.h"
#include "tests/rt/UnprivilegedThread.h"

namespace {

// Runs Body on a new thread and returns what it returned.
template <class TBody>
auto OnNewThread(TBody Body) {
  decltype(Body()) Result{};
  std::thread Thread([&] { Result = Body(); });
  Thread.join();
  return Result;
}

// Whether this process may make its own threads real-time at Priority.
bool MayRaiseOwnThreads(int Priority) {
  return OnNewThread([Priority] {
    sched_param Param{};
    Param.sched_priority = Priority;
    return sched_setscheduler(0, SCHED_FIFO, &Param) == 0;
  });
}

struct TKernelView {
  int Policy = -1;  // with its flags
  int Priority = -1;
};

TKernelView KernelView() {
  TKernelView View;
  sched_param Param{};
  View.Policy = sched_getscheduler(0);
  if (sched_getparam(0, &Param) == 0) View.Priority = Param.sched_priority;
  return View;
}

TEST(ThreadPriority, SchedulingPolicyNamesAreTheKernelsAndDistinct) {
  struct TCase {
    TSchedulingPolicy Policy;
    const char* Name;
  };
  const TCase Cases[] = {{spNone, "none"},         {spOther, "SCHED_OTHER"},
                         {spBatch, "SCHED_BATCH"}, {spIdle, "SCHED_IDLE"},
                         {spFifo, "SCHED_FIFO"},   {spRoundRobin, "SCHED_RR"}};
  std::set<std::string> Names;
  for (const TCase& Case : Cases) {
    EXPECT_STREQ(SchedulingPolicyName(Case.Policy), Case.Name);
    Names.insert(SchedulingPolicyName(Case.Policy));
  }
  EXPECT_EQ(Names.size(), std::size(Cases));
}

// What RaiseCurrentThread reports is what the kernel says, for every
// priority, and the thread's wake-ups are never batched with others.
TEST(ThreadPriorityThreads, RaiseReportsWhatTheThreadGot) {
  for (int Priority = tpIdle; Priority <= tpTimeCritical; ++Priority) {
    SCOPED_TRACE(Priority);
    struct TSeen {
      TWorkerSchedulingType Got, Asked;
      long Slack = -1;
    };
    const TSeen Seen = OnNewThread([Priority] {
      TSeen Seen;
      Seen.Got = RaiseCurrentThread(static_cast<TThreadPriority>(Priority));
      Seen.Asked = CurrentThreadScheduling();
      Seen.Slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
      return Seen;
    });
    EXPECT_EQ(Seen.Got.Policy, Seen.Asked.Policy);
    EXPECT_EQ(Seen.Got.RealTimePriority, Seen.Asked.RealTimePriority);
    EXPECT_EQ(Seen.Got.Nice, Seen.Asked.Nice);
    EXPECT_GE(Seen.Slack, 0);
    EXPECT_LE(Seen.Slack, 1) << "a real-time thread may have none at all";
    if (Priority <= tpHigher) {
      EXPECT_FALSE(Seen.Got.RealTime()) << "never real time below tpHighest";
    }
  }
  // Lowering is always allowed.
  EXPECT_EQ(OnNewThread([] { return RaiseCurrentThread(tpIdle).Nice; }), 19);
}

// The audio thread's own request: FIFO that a child process does not inherit.
TEST(ThreadPriorityThreads, AThreadMayMakeItselfRealTimeWithItsOwnRights) {
  const bool May = MayRaiseOwnThreads(25);
  struct TSeen {
    bool Made = false;
    TKernelView View;
  };
  const TSeen Seen = OnNewThread([] {
    TSeen Seen;
    Seen.Made = MakeCurrentThreadRealTime(25, rmOwn);
    Seen.View = KernelView();
    return Seen;
  });
  if (May) {
    EXPECT_TRUE(Seen.Made);
    EXPECT_EQ(Seen.View.Policy, SCHED_FIFO | SCHED_RESET_ON_FORK);
    EXPECT_EQ(Seen.View.Priority, 25);
  } else if (Seen.Made) {  // within a real-time allowance
    EXPECT_EQ(Seen.View.Policy, SCHED_FIFO | SCHED_RESET_ON_FORK);
    EXPECT_GE(Seen.View.Priority, 1);
    EXPECT_LE(Seen.View.Priority, 25);
  } else {
    EXPECT_EQ(Seen.View.Policy, SCHED_OTHER);
  }
}

// Without the right to raise threads, the real-time allowance still counts:
// the thread gets real time at the most it allows.
TEST(ThreadPriorityThreads, AnUnprivilegedThreadGetsRealTimeWithinItsAllowance) {
  struct TSeen {
    bool Allowed = false;
    bool Made = false;
    TKernelView View;
  };
  const TSeen Seen = OnNewThread([] {
    TSeen Seen;
    TUnprivilegedThread Unprivileged(10);
    Seen.Allowed = Unprivileged.AllowanceSet;
    if (!Seen.Allowed) return Seen;
    Seen.Made = MakeCurrentThreadRealTime(25, rmOwn);
    Seen.View = KernelView();
    return Seen;
  });
  if (!Seen.Allowed) GTEST_SKIP() << "the process may not grant a real-time allowance";
  EXPECT_TRUE(Seen.Made);
  EXPECT_EQ(Seen.View.Policy, SCHED_FIFO | SCHED_RESET_ON_FORK);
  EXPECT_EQ(Seen.View.Priority, 10);
}

// The keeper's request for the audio thread, and a thread that is real-time
// already, whose scheduling stays as it is.
TEST(ThreadPriorityThreads, AnotherThreadIsMadeRealTimeUnlessItIsAlready) {
  if (!MayRaiseOwnThreads(25)) GTEST_SKIP() << "the process may not make threads real-time";
  struct TCase {
    const char* Name;
    int Before;  // the thread's policy before the request
    int PriorityBefore;
    int PolicyAfter;
    int PriorityAfter;
  };
  const TCase Cases[] = {
      {"time-sharing", SCHED_OTHER, 0, SCHED_FIFO | SCHED_RESET_ON_FORK, 25},
      {"real-time already", SCHED_RR, 5, SCHED_RR, 5},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::mutex Lock;
    std::condition_variable Changed;
    pid_t Tid = 0;
    bool Asked = false;
    TKernelView After;
    std::thread Audio([&] {
      sched_param Param{};
      Param.sched_priority = Case.PriorityBefore;
      sched_setscheduler(0, Case.Before, &Param);
      std::unique_lock Guard(Lock);
      Tid = gettid();
      Changed.notify_all();
      Changed.wait(Guard, [&] { return Asked; });
      After = KernelView();
    });
    pid_t Target = 0;
    {
      std::unique_lock Guard(Lock);
      Changed.wait(Guard, [&] { return Tid != 0; });
      Target = Tid;
    }
    const bool Made = MakeThreadRealTime(Target, 25, rmOwn);
    {
      std::lock_guard Guard(Lock);
      Asked = true;
    }
    Changed.notify_all();
    Audio.join();
    EXPECT_TRUE(Made);
    EXPECT_EQ(After.Policy, Case.PolicyAfter);
    EXPECT_EQ(After.Priority, Case.PriorityAfter);
  }
  EXPECT_EQ(KernelView().Policy, SCHED_OTHER) << "the asking thread stays as it was";
}

TEST(ThreadPriorityThreads, NoSuchThreadIsNeverMadeRealTime) {
  EXPECT_FALSE(MakeThreadRealTime(-1, 25, rmOwn));
}

}  // namespace
