#pragma once
// A mutex whose holder takes on the priority of its most urgent waiter: a
// real-time thread (an audio thread, the timer's worker) that waits for a
// lock an ordinary thread holds waits only as long as the holder needs the
// lock, not also while the holder is kept off the CPU by everything it
// yields to. Lockable: std::lock_guard and std::unique_lock take it.

#include <pthread.h>

class TPriorityInheritanceMutex {
 public:
  TPriorityInheritanceMutex();
  ~TPriorityInheritanceMutex();
  TPriorityInheritanceMutex(const TPriorityInheritanceMutex&) = delete;
  TPriorityInheritanceMutex& operator=(const TPriorityInheritanceMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  pthread_mutex_t FMutex;
};
