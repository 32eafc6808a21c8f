#include "rt/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "rt/RealtimeKit.h"

namespace {

struct TPriorityMapping {
  int RealTimePolicy;  // -1: time-sharing only
  int RealTimePriority;
  int Nice;  // used when real-time is not granted or not asked for
};

// Real-time priorities stay below the kernel's threaded interrupt handlers
// (50), so a busy tick can never starve the audio or USB MIDI interrupts.
constexpr TPriorityMapping PriorityMap[] = {
    {-1, 0, 19},           // tpIdle
    {-1, 0, 10},           // tpLowest
    {-1, 0, 5},            // tpLower
    {-1, 0, 0},            // tpNormal: as inherited
    {-1, 0, -5},           // tpHigher
    {SCHED_RR, 20, -10},   // tpHighest
    {SCHED_FIFO, 40, -15}  // tpTimeCritical
};

// Set(Policy, Param) at Priority, else at the most RLIMIT_RTPRIO allows: an
// unprivileged process may still have such an allowance.
template <class TSet>
bool SetRealTimeWithinLimit(int Policy, int Priority, TSet Set) {
  sched_param Param{};
  Param.sched_priority = Priority;
  if (Set(Policy, Param)) return true;
  rlimit Limit{};
  if (getrlimit(RLIMIT_RTPRIO, &Limit) != 0 || Limit.rlim_cur == 0) return false;
  const int Allowed = static_cast<int>(std::min<rlim_t>(Limit.rlim_cur, Priority));
  Param.sched_priority = std::max(Allowed, sched_get_priority_min(Policy & ~SCHED_RESET_ON_FORK));
  return Set(Policy, Param);
}

bool TrySetRealTime(int Policy, int Priority) {
  return SetRealTimeWithinLimit(Policy, Priority, [](int Policy, const sched_param& Param) {
    return pthread_setschedparam(pthread_self(), Policy, &Param) == 0;
  });
}

// True when the thread got all of Nice.
bool TrySetNice(pid_t Tid, int Nice) {
  if (setpriority(PRIO_PROCESS, Tid, Nice) == 0) return true;
  if (Nice >= 0) return false;
  // Without CAP_SYS_NICE, RLIMIT_NICE may allow part of the raise.
  rlimit Limit{};
  if (getrlimit(RLIMIT_NICE, &Limit) != 0) return false;
  const int Floor = 20 - static_cast<int>(std::min<rlim_t>(Limit.rlim_cur, 40));
  errno = 0;
  const int Current = getpriority(PRIO_PROCESS, Tid);
  if (errno == 0 && Floor < Current) setpriority(PRIO_PROCESS, Tid, std::max(Floor, Nice));
  return Floor <= Nice;
}

TSchedulingPolicy PolicyOf(int Policy) {
  // RealtimeKit grants real time that a child process does not inherit.
  switch (Policy & ~SCHED_RESET_ON_FORK) {
    case SCHED_FIFO:
      return spFifo;
    case SCHED_RR:
      return spRoundRobin;
    case SCHED_BATCH:
      return spBatch;
    case SCHED_IDLE:
      return spIdle;
    default:
      return spOther;
  }
}

}  // namespace

const char* SchedulingPolicyName(TSchedulingPolicy Policy) {
  switch (Policy) {
    case spNone:
      return "none";
    case spOther:
      return "SCHED_OTHER";
    case spBatch:
      return "SCHED_BATCH";
    case spIdle:
      return "SCHED_IDLE";
    case spFifo:
      return "SCHED_FIFO";
    case spRoundRobin:
      return "SCHED_RR";
  }
  return "unknown";
}

TWorkerSchedulingType CurrentThreadScheduling() {
  TWorkerSchedulingType Scheduling;
  const int Policy = sched_getscheduler(0);
  sched_param Param{};
  if (Policy >= 0 && sched_getparam(0, &Param) == 0) {
    Scheduling.Policy = PolicyOf(Policy);
    Scheduling.RealTimePriority = Param.sched_priority;
  } else {
    Scheduling.Policy = spOther;
  }
  errno = 0;
  const int Nice = getpriority(PRIO_PROCESS, gettid());
  Scheduling.Nice = errno == 0 ? Nice : 0;
  return Scheduling;
}

TWorkerSchedulingType RaiseCurrentThread(TThreadPriority Priority) {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  const TPriorityMapping& Mapping = PriorityMap[std::min<unsigned>(Priority, tpTimeCritical)];
  const pid_t Tid = gettid();
  bool RealTime = false;
  if (Mapping.RealTimePolicy >= 0) {
    // An ordinary desktop user may not raise a thread; RealtimeKit may.
    RealTime = TrySetRealTime(Mapping.RealTimePolicy, Mapping.RealTimePriority) ||
               RealtimeKitMakeRealtime(Tid, Mapping.RealTimePriority);
  }
  if (!RealTime && Mapping.Nice != 0 && !TrySetNice(Tid, Mapping.Nice) && Mapping.Nice < 0)
    RealtimeKitMakeHighPriority(Tid, Mapping.Nice);
  return CurrentThreadScheduling();
}

bool MakeThreadRealTime(pid_t Tid, int Priority, TRealTimeMeans Means) {
  const int Current = sched_getscheduler(Tid);
  if (Current < 0) return false;  // no such thread
  const TSchedulingPolicy Policy = PolicyOf(Current);
  if (Policy == spFifo || Policy == spRoundRobin) return true;
  // A child process starts with ordinary scheduling, not with our audio's.
  const bool Own = SetRealTimeWithinLimit(SCHED_FIFO | SCHED_RESET_ON_FORK, Priority,
                                          [Tid](int Policy, const sched_param& Param) {
                                            return sched_setscheduler(Tid, Policy, &Param) == 0;
                                          });
  if (Own) return true;
  return Means == rmOwnElseRealtimeKit && RealtimeKitMakeRealtime(Tid, Priority);
}

bool MakeCurrentThreadRealTime(int Priority, TRealTimeMeans Means) {
  return MakeThreadRealTime(gettid(), Priority, Means);
}
