// Property rules of TKvHiTimer that need no running source: nothing here
// starts a thread.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/QueuedMainThread.h"
#include "timer/KvTimer.h"
#include "timer/MainThread.h"
#include "timer/PostedTicks.h"

namespace {

// Pins each property straight after construction with an owner and no interval: interval 1000, no
// source at all (no worker, no receiver, no event id), the thread path with synchronised ticks,
// and scheduling policy spNone since no worker has run.
TEST(KvTimer, DefaultsAfterConstruction) {
  int Owner = 0;
  TKvHiTimer Timer(&Owner);
  EXPECT_EQ(Timer.Owner(), &Owner);
  EXPECT_FALSE(Timer.Enabled());
  EXPECT_EQ(Timer.Interval(), 1000);
  EXPECT_EQ(Timer.TimerRes(), 0);
  EXPECT_FALSE(Timer.OnTimer());
  EXPECT_TRUE(Timer.Synchronize());
  EXPECT_TRUE(Timer.UseThread());
  EXPECT_EQ(Timer.ThreadPriority(), tpNormal);
  EXPECT_FALSE(Timer.Designing());
  EXPECT_FALSE(Timer.InTimer());
  EXPECT_EQ(Timer.TimerID(), 0u);
  EXPECT_EQ(Timer.TimerThread(), nullptr);
  EXPECT_EQ(Timer.WindowHandle(), nullptr);
  EXPECT_EQ(Timer.PeriodMin(), 1u);
  EXPECT_EQ(Timer.PeriodMax(), 1000000u);
  EXPECT_EQ(Timer.WorkerScheduling().Policy, spNone);
}

// The two-argument constructor keeps any 16-bit value, 0 and 65535 included, so a timer built with
// 0 holds interval 0, unlike one given 0 through SetInterval.
TEST(KvTimer, SecondConstructorStoresIntervalWithoutRangeTest) {
  for (std::uint16_t Given : {0, 1, 62, 1000, 65535}) {
    TKvHiTimer Timer(nullptr, Given);
    EXPECT_EQ(Timer.Interval(), Given);
  }
}

// Only 0 counts as out of range: 1 and 65535 are kept as given, while 0 becomes 1000. Starting
// from 500 shows the 1000 comes from the setter, not from a leftover default.
TEST(KvTimer, IntervalSetterReplacesOutOfRangeBy1000) {
  struct TCase {
    std::uint16_t Given;
    std::uint16_t Stored;
  };
  for (const TCase& Case : {TCase{0, 1000}, TCase{1, 1}, TCase{125, 125}, TCase{65535, 65535}}) {
    TKvHiTimer Timer(nullptr, 500);
    Timer.SetInterval(Case.Given);
    EXPECT_EQ(Timer.Interval(), Case.Stored) << "given " << Case.Given;
  }
}

// With the timer disabled, none of these setters creates a worker; each just stores its value.
TEST(KvTimer, StoringSettersOnlyStore) {
  TKvHiTimer Timer;
  Timer.SetTimerRes(5);
  Timer.SetSynchronize(false);
  Timer.SetThreadPriority(tpHighest);
  EXPECT_EQ(Timer.TimerRes(), 5);
  EXPECT_FALSE(Timer.Synchronize());
  EXPECT_EQ(Timer.ThreadPriority(), tpHighest);
  EXPECT_EQ(Timer.TimerThread(), nullptr);
}

// A source needs Enabled and a handler together; Enabled alone leaves the timer idle.
TEST(KvTimer, EnabledWithoutOnTimerCreatesNoSource) {
  TKvHiTimer Timer(nullptr, 20);
  Timer.SetEnabled(true);
  EXPECT_TRUE(Timer.Enabled());
  EXPECT_EQ(Timer.TimerThread(), nullptr);
  // Assigning the handler afterwards starts nothing by itself.
  Timer.SetOnTimer([](void*) {});
  EXPECT_EQ(Timer.TimerThread(), nullptr);
}

// Interval 0 keeps both the worker and the event id from starting, yet the event path still gets
// its receiver, bound to the main thread set beforehand. The inner scope destroys the timer before
// Main, which that receiver points to.
TEST(KvTimer, IntervalZeroStartsNoSourceOnEitherPath) {
  TQueuedMainThread Main;
  {
    TKvHiTimer Timer(nullptr, 0);
    Timer.SetMainThread(&Main);
    Timer.SetOnTimer([](void*) {});
    Timer.SetEnabled(true);
    EXPECT_EQ(Timer.TimerThread(), nullptr);
    Timer.SetUseThread(false);
    ASSERT_NE(Timer.WindowHandle(), nullptr);
    EXPECT_EQ(Timer.WindowHandle()->MainThread(), &Main);
    EXPECT_EQ(Timer.TimerID(), 0u);
  }
}

TEST(KvTimer, DesignedComponentNeverStarts) {
  TKvHiTimer Timer(nullptr, 20);
  Timer.SetDesigning(true);
  Timer.SetOnTimer([](void*) {});
  Timer.SetEnabled(true);
  EXPECT_EQ(Timer.TimerThread(), nullptr);
  // Not even the receiver of posted ticks: UpdateTimer does nothing at all.
  Timer.SetUseThread(false);
  EXPECT_EQ(Timer.WindowHandle(), nullptr);
  EXPECT_EQ(Timer.TimerID(), 0u);
}

// The receiver is there to take posted ticks whether or not any come.
TEST(KvTimer, PostedTickReceiverFollowsUseThreadWhileDisabled) {
  // Disabled and with no main thread, the event path still gets a receiver with no event id;
  // switching back to the thread path removes it.
  TKvHiTimer Timer;
  Timer.SetUseThread(false);
  ASSERT_NE(Timer.WindowHandle(), nullptr);
  EXPECT_EQ(Timer.WindowHandle()->MainThread(), nullptr) << "no main thread to post to";
  EXPECT_EQ(Timer.TimerID(), 0u);
  Timer.SetUseThread(true);
  EXPECT_EQ(Timer.WindowHandle(), nullptr);
}

// The event path needs a main thread to post to; without one, enabling throws EOutOfResources with
// this message, and Enabled still reads true.
TEST(KvTimer, EventPathWithoutMainThreadRaisesNotEnoughTimers) {
  TKvHiTimer Timer(nullptr, 20);
  Timer.SetOnTimer([](void*) {});
  Timer.SetUseThread(false);
  try {
    Timer.SetEnabled(true);
    FAIL() << "no exception";
  } catch (const EOutOfResources& Error) {
    EXPECT_EQ(std::string(Error.what()), "Not enough timers available");
  }
  // Idle, with its properties as set.
  EXPECT_TRUE(Timer.Enabled());
  EXPECT_EQ(Timer.TimerID(), 0u);
  EXPECT_FALSE(Timer.InTimer());
  EXPECT_FALSE(Timer.UseThread());
}

// With no handler DoTimer does nothing; with one, it calls it once per call and passes the timer
// itself as sender.
TEST(KvTimer, DoTimerCallsOnTimerWithTheTimerAsSender) {
  TKvHiTimer Timer;
  Timer.DoTimer();  // unassigned: nothing
  void* Sender = nullptr;
  int Calls = 0;
  Timer.SetOnTimer([&](void* From) {
    Sender = From;
    ++Calls;
  });
  Timer.DoTimer();
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Sender, &Timer);
}

// DoTimer is virtual, so a call through the base reference reaches the subclass override.
TEST(KvTimer, OverriddenDoTimerIsWhatFires) {
  struct TCounting : TKvHiTimer {
    int Calls = 0;
    void DoTimer() override { ++Calls; }
  } Timer;
  TKvHiTimer& Base = Timer;
  Base.DoTimer();
  EXPECT_EQ(Timer.Calls, 1);
}

}  // namespace
