/*
 * A clock thread posts ticks tagged with its event ID to the main thread, where the receiver
 * forwards each to the timer unless released. The constructor starts the thread; the destructor
 * sets the stop flag under the lock, wakes the thread and joins it.
 */
#include "timer/PostedTicks.h"

#include "timer/KvTimer.h"
#include "timer/MainThread.h"

void TPostedTickReceiver::Deliver(std::uint32_t eventID) {
  if (Owner != nullptr) Owner->FirePostedTick(eventID);
}

TTickPostingClock::TTickPostingClock(std::shared_ptr<TPostedTickReceiver> receiver,
                                     std::uint32_t eventID, std::uint16_t interval)
    : FReceiver(std::move(receiver)),
      FEventID(eventID),
      FPeriod(std::chrono::milliseconds(interval)) {
  FThread = std::thread([this] { Run(); });
}

TTickPostingClock::~TTickPostingClock() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopping = true;
  }
  FWake.notify_all();
  FThread.join();
}

void TTickPostingClock::Run() {
  using TClock = std::chrono::steady_clock;
  TClock::time_point deadline = TClock::now();
  std::unique_lock<std::mutex> guard(FLock);
  for (;;) {
    deadline += FPeriod;
    // Returns true only once stopping; a timeout falls through to post one tick.
    if (FWake.wait_until(guard, deadline, [this] { return FStopping; })) return;
    const TClock::time_point now = TClock::now();
    // With a 10 ms period, waking 25 ms late restarts the schedule from now rather than catching
    // up.
    if (now - deadline > FPeriod) deadline = now;
    PostTick();
  }
}

void TTickPostingClock::PostTick() {
  // The shared_ptr copy keeps the receiver alive for queued ticks.
  FReceiver->MainThread()->Post([target = FReceiver, id = FEventID] { target->Deliver(id); });
}
