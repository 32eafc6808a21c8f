#include "timer/PostedTicks.h"

#include "timer/KvTimer.h"
#include "timer/MainThread.h"

void TPostedTickReceiver::Deliver(std::uint32_t EventID) {
  if (Owner != nullptr) Owner->FirePostedTick(EventID);
}

TTickPostingClock::TTickPostingClock(std::shared_ptr<TPostedTickReceiver> AReceiver,
                                     std::uint32_t AEventID, std::uint16_t AInterval)
    : Receiver(std::move(AReceiver)),
      EventID(AEventID),
      Period(std::chrono::milliseconds(AInterval)) {
  Thread = std::thread([this] { Run(); });
}

TTickPostingClock::~TTickPostingClock() {
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Stopping = true;
  }
  Wake.notify_all();
  Thread.join();
}

void TTickPostingClock::Run() {
  using TClock = std::chrono::steady_clock;
  TClock::time_point Deadline = TClock::now();
  std::unique_lock<std::mutex> Guard(Lock);
  for (;;) {
    Deadline += Period;
    if (Wake.wait_until(Guard, Deadline, [this] { return Stopping; })) return;
    const TClock::time_point Now = TClock::now();
    if (Now - Deadline > Period) Deadline = Now;
    PostTick();
  }
}

void TTickPostingClock::PostTick() {
  Receiver->MainThread()->Post([Target = Receiver, ID = EventID] { Target->Deliver(ID); });
}
