#pragma once
// Real-time scheduling for an ordinary desktop user: the process may not
// raise its own threads, but RealtimeKit (org.freedesktop.RealtimeKit1 on the
// system bus), which desktop audio relies on, may do it for them. Every call
// fails quietly, and quickly, where there is no bus or no such service.

#include <sys/types.h>

// Asks for round-robin real-time scheduling of thread `tid` of this process
// at `priority`, lowered to what the service allows. True when granted.
bool RealtimeKitMakeRealtime(pid_t tid, int priority);
// Asks for a nice value of at least `nice` (negative = higher) for `tid`.
bool RealtimeKitMakeHighPriority(pid_t tid, int nice);
