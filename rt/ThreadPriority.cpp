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
constexpr TPriorityMapping kPriorityMap[] = {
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
bool SetRealTimeWithinLimit(int policy, int priority, TSet set) {
  sched_param param{};
  param.sched_priority = priority;
  if (set(policy, param)) return true;
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) return false;
  const int allowed = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, priority));
  param.sched_priority = std::max(allowed, sched_get_priority_min(policy & ~SCHED_RESET_ON_FORK));
  return set(policy, param);
}

bool TrySetRealTime(int policy, int priority) {
  return SetRealTimeWithinLimit(policy, priority, [](int policy, const sched_param& param) {
    return pthread_setschedparam(pthread_self(), policy, &param) == 0;
  });
}

// True when the thread got all of Nice.
bool TrySetNice(pid_t tid, int nice) {
  if (setpriority(PRIO_PROCESS, tid, nice) == 0) return true;
  if (nice >= 0) return false;
  // Without CAP_SYS_NICE, RLIMIT_NICE may allow part of the raise.
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return false;
  const int floor = 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, tid);
  if (errno == 0 && floor < current) setpriority(PRIO_PROCESS, tid, std::max(floor, nice));
  return floor <= nice;
}

TSchedulingPolicy PolicyOf(int policy) {
  // RealtimeKit grants real time that a child process does not inherit.
  switch (policy & ~SCHED_RESET_ON_FORK) {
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

const char* SchedulingPolicyName(TSchedulingPolicy policy) {
  switch (policy) {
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
  TWorkerSchedulingType scheduling;
  const int policy = sched_getscheduler(0);
  sched_param param{};
  if (policy >= 0 && sched_getparam(0, &param) == 0) {
    scheduling.Policy = PolicyOf(policy);
    scheduling.RealTimePriority = param.sched_priority;
  } else {
    scheduling.Policy = spOther;
  }
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, gettid());
  scheduling.Nice = errno == 0 ? nice : 0;
  return scheduling;
}

TWorkerSchedulingType RaiseCurrentThread(TThreadPriority priority) {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  const TPriorityMapping& mapping = kPriorityMap[std::min<unsigned>(priority, tpTimeCritical)];
  const pid_t tid = gettid();
  bool realTime = false;
  if (mapping.RealTimePolicy >= 0) {
    // An ordinary desktop user may not raise a thread; RealtimeKit may.
    realTime = TrySetRealTime(mapping.RealTimePolicy, mapping.RealTimePriority) ||
               RealtimeKitMakeRealtime(tid, mapping.RealTimePriority);
  }
  if (!realTime && mapping.Nice != 0 && !TrySetNice(tid, mapping.Nice) && mapping.Nice < 0)
    RealtimeKitMakeHighPriority(tid, mapping.Nice);
  return CurrentThreadScheduling();
}

bool MakeThreadRealTime(pid_t tid, int priority, TRealTimeMeans means) {
  const int current = sched_getscheduler(tid);
  if (current < 0) return false;  // no such thread
  const TSchedulingPolicy policy = PolicyOf(current);
  if (policy == spFifo || policy == spRoundRobin) return true;
  // A child process starts with ordinary scheduling, not with our audio's.
  const bool own = SetRealTimeWithinLimit(SCHED_FIFO | SCHED_RESET_ON_FORK, priority,
                                          [tid](int policy, const sched_param& param) {
                                            return sched_setscheduler(tid, policy, &param) == 0;
                                          });
  if (own) return true;
  return means == rmOwnElseRealtimeKit && RealtimeKitMakeRealtime(tid, priority);
}

bool MakeCurrentThreadRealTime(int priority, TRealTimeMeans means) {
  return MakeThreadRealTime(gettid(), priority, means);
}
