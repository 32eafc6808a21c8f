#pragma once

// The main thread as the timer sees it: the one thread that runs the window's
// event loop, every handler and every property setter. The program implements
// it over Qt's event loop; tests use TQueuedMainThread and pump it themselves.
//
// The program makes one and hands it to what needs it (the engine's timer);
// a tool or test that runs the core without one passes nullptr, and the
// calling thread then stands in for the main thread.

#include <chrono>
#include <exception>
#include <functional>

class TMainThread {
 public:
  virtual ~TMainThread() = default;

  // Queues Call to run on the main thread and returns at once. Any thread.
  virtual void Post(std::function<void()> call) = 0;

  // Runs Call on the main thread and returns once it has run there; an
  // exception it raised is raised again in the caller. Called on the main
  // thread, it runs Call directly. The event loop serves these calls by
  // itself, and so does CheckSynchronize. Call is only referenced, never
  // copied: a caller that keeps it alive (the timer's worker) need not
  // allocate for it.
  virtual void Synchronize(const std::function<void()>& call) = 0;

  // Main thread only. Runs every Synchronize call that is waiting; when none
  // is waiting, waits up to Timeout for one to arrive or for WakeMainThread.
  // Returns whether it ran any. A main thread that blocks on another thread
  // (the timer's stop) calls this in a loop so that thread cannot block on it.
  virtual bool CheckSynchronize(std::chrono::milliseconds timeout) = 0;

  // Ends a CheckSynchronize wait early. A wake given while nobody waits ends
  // the next wait at once, so it cannot be lost between a check and a wait.
  virtual void WakeMainThread() = 0;

  virtual bool IsMainThread() const = 0;

  // True once the event loop has received the quit request.
  virtual bool Terminated() const = 0;

  // The application's standard exception handler: reports an exception that
  // escaped a handler run from the event loop, which then carries on.
  virtual void HandleException(std::exception_ptr error) = 0;
};
