#pragma once

// Scheduling for the program's time-critical threads, such as the timer's
// worker and an audio thread. Each takes real-time scheduling where the
// process may give it, else asks RealtimeKit (rt/RealtimeKit.h), which
// grants it to an ordinary desktop user; nothing here fails loudly, a thread
// just runs with what it got.

#include <sys/types.h>

#include <cstdint>

// How urgent a thread is, from running only when nothing else wants the CPU
// to real time.
enum TThreadPriority : std::uint8_t {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical
};

// The scheduling a thread really got: real-time where the process may use
// it, else a nice value, else what it inherited.
enum TSchedulingPolicy : std::uint8_t {
  spNone,   // no worker has started yet
  spOther,  // normal time-sharing, at Nice
  spBatch,
  spIdle,
  spFifo,        // real-time, at RealTimePriority
  spRoundRobin,  // real-time, at RealTimePriority
};

struct TWorkerSchedulingType {
  TSchedulingPolicy Policy = spNone;
  int RealTimePriority = 0;
  int Nice = 0;
  bool RealTime() const { return Policy == spFifo || Policy == spRoundRobin; }
};

const char* SchedulingPolicyName(TSchedulingPolicy policy);

// The scheduling of the calling thread, asked of the kernel: the thread
// library's cached answer does not know what RealtimeKit did.
TWorkerSchedulingType CurrentThreadScheduling();

// For the timer's worker, at its start: the minimum timer slack (the kernel
// may not batch its wake-ups with others), then Priority's scheduling.
// tpHighest asks for round-robin real time at 20, tpTimeCritical for FIFO at
// 40, each lowered to what RLIMIT_RTPRIO allows, else through RealtimeKit;
// without real time the thread takes a nice value (19, 10, 5, as inherited,
// -5, -10, -15 from tpIdle up), as far as the process may. Returns what the
// thread got. May wait for RealtimeKit up to its call timeout.
TWorkerSchedulingType RaiseCurrentThread(TThreadPriority priority);

// Who may make a thread real-time.
enum TRealTimeMeans : std::uint8_t {
  rmOwn,                 // the process's own rights only: never waits
  rmOwnElseRealtimeKit,  // then RealtimeKit, which may take up to its call timeout
};

// Makes thread Tid of this process real-time at Priority: FIFO that a child
// process does not inherit, at Priority or as near as RLIMIT_RTPRIO allows;
// failing that (with rmOwnElseRealtimeKit) round-robin through RealtimeKit,
// at most at the service's limit. A thread already real-time is left as it
// is. True when the thread is real-time on return. Keep Priority below the
// kernel's threaded interrupt handlers (50), so audio and USB MIDI
// interrupts are never starved.
bool MakeThreadRealTime(pid_t tid, int priority, TRealTimeMeans means = rmOwnElseRealtimeKit);
// The same for the calling thread. An audio thread that must not wait asks
// with rmOwn and leaves RealtimeKit to a thread that may wait for it.
bool MakeCurrentThreadRealTime(int priority, TRealTimeMeans means = rmOwnElseRealtimeKit);
