#include "rt/PriorityInheritanceMutex.h"

#include <cstdlib>

TPriorityInheritanceMutex::TPriorityInheritanceMutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
  // Fails only without memory for it, before any thread could use it.
  if (pthread_mutex_init(&FMutex, &attributes) != 0) std::abort();
  pthread_mutexattr_destroy(&attributes);
}

TPriorityInheritanceMutex::~TPriorityInheritanceMutex() { pthread_mutex_destroy(&FMutex); }

// A lock that fails is a lock misused (taken twice, by a thread that holds
// it): nothing a caller could mend.
void TPriorityInheritanceMutex::lock() {
  if (pthread_mutex_lock(&FMutex) != 0) std::abort();
}

bool TPriorityInheritanceMutex::try_lock() { return pthread_mutex_trylock(&FMutex) == 0; }

void TPriorityInheritanceMutex::unlock() { pthread_mutex_unlock(&FMutex); }
