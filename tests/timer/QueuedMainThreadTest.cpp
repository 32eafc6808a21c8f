/*
 * Tests for TQueuedMainThread. Posted calls queue until ProcessMessages pumps them. Synchronize
 * runs at once on the main thread, but from a worker it blocks until the main thread pumps.
 * Exceptions from posted calls go to HandledExceptions, while those from synchronised calls go
 * back to the caller. CheckSynchronize serves only synchronised waiters, and WakeMainThread ends a
 * wait early.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/QueuedMainThread.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

TEST(QueuedMainThread, PostedCallsRunInOrderOnlyWhenPumped) {
  TQueuedMainThread Main;
  std::vector<int> Order;
  for (int Call = 1; Call <= 3; ++Call) Main.Post([&, Call] { Order.push_back(Call); });
  EXPECT_TRUE(Order.empty());
  EXPECT_EQ(Main.PendingPosted(), 3u);
  // ProcessMessages returns how many calls it ran, so 3 here and 0 on the second, empty pump.
  EXPECT_EQ(Main.ProcessMessages(), 3u);
  EXPECT_EQ(Order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Main.ProcessMessages(), 0u);
}

TEST(QueuedMainThread, CallsPostedWhilePumpingWaitForTheNextPump) {
  TQueuedMainThread Main;
  int Runs = 0;
  Main.Post([&] {
    ++Runs;
    Main.Post([&] { ++Runs; });
  });
  // Only the call queued before this pump runs; the one it posts is counted by the next pump.
  EXPECT_EQ(Main.ProcessMessages(), 1u);
  EXPECT_EQ(Runs, 1);
  EXPECT_EQ(Main.ProcessMessages(), 1u);
  EXPECT_EQ(Runs, 2);
}

TEST(QueuedMainThread, PostedExceptionGoesToTheHandlerAndTheQueueGoesOn) {
  TQueuedMainThread Main;
  bool After = false;
  Main.Post([] { throw std::runtime_error("posted failed"); });
  Main.Post([&] { After = true; });
  Main.ProcessMessages();
  EXPECT_TRUE(After);
  // The throw did not escape ProcessMessages: the exception was stored and the second call still
  // ran.
  ASSERT_EQ(Main.HandledExceptions().size(), 1u);
  try {
    std::rethrow_exception(Main.HandledExceptions().front());
  } catch (const std::runtime_error& Error) {
    EXPECT_EQ(std::string(Error.what()), "posted failed");
  }
}

TEST(QueuedMainThread, SynchronizeOnTheMainThreadRunsDirectly) {
  TQueuedMainThread Main;
  EXPECT_TRUE(Main.IsMainThread());
  int Runs = 0;
  Main.Synchronize([&] { ++Runs; });
  EXPECT_EQ(Runs, 1);
  // A direct call passes its exception straight to the caller instead of storing it.
  EXPECT_THROW(Main.Synchronize([] { throw std::logic_error("direct"); }), std::logic_error);
}

TEST(QueuedMainThread, QuitRequestIsSticky) {
  TQueuedMainThread Main;
  EXPECT_FALSE(Main.Terminated());
  Main.Terminate();
  EXPECT_TRUE(Main.Terminated());
  Main.Post([] {});
  EXPECT_EQ(Main.ProcessMessages(), 1u);  // calls still run
  EXPECT_TRUE(Main.Terminated());
}

TEST(QueuedMainThreadThreads, SynchronizeWaitsForTheMainThreadAndRunsThere) {
  TQueuedMainThread Main;
  std::atomic<bool> Returned{false};
  std::thread::id RanOn;
  std::thread Worker([&] {
    EXPECT_FALSE(Main.IsMainThread());
    Main.Synchronize([&] { RanOn = std::this_thread::get_id(); });
    Returned = true;
  });
  // Not pumped: the worker is still waiting.
  std::this_thread::sleep_for(20ms);
  // Returned is still false after 20 ms, so Synchronize does not return while nothing pumps.
  EXPECT_FALSE(Returned);
  const auto Until = TClock::now() + 10s;
  while (!Returned && TClock::now() < Until) Main.ProcessMessages(1ms);
  Worker.join();
  EXPECT_TRUE(Returned);
  // The synchronised call ran on the pumping test thread, not on the worker.
  EXPECT_EQ(RanOn, std::this_thread::get_id());
}

TEST(QueuedMainThreadThreads, SynchronizeCarriesTheExceptionBack) {
  TQueuedMainThread Main;
  std::string Caught;
  std::atomic<bool> Done{false};
  std::thread Worker([&] {
    try {
      Main.Synchronize([] { throw std::runtime_error("on main"); });
    } catch (const std::runtime_error& Error) {
      Caught = Error.what();
    }
    Done = true;
  });
  const auto Until = TClock::now() + 10s;
  while (!Done && TClock::now() < Until) Main.CheckSynchronize(1ms);
  Worker.join();
  EXPECT_EQ(Caught, "on main");
  // The exception went back to the worker that waited, so none was stored as handled.
  EXPECT_TRUE(Main.HandledExceptions().empty());
}

TEST(QueuedMainThreadThreads, CheckSynchronizeServesWaitersButNotPostedCalls) {
  TQueuedMainThread Main;
  int Posted = 0;
  Main.Post([&] { ++Posted; });
  std::atomic<int> Served{0};
  std::vector<std::thread> Workers;
  for (int Worker = 0; Worker < 3; ++Worker)
    Workers.emplace_back([&] { Main.Synchronize([&] { Served.fetch_add(1); }); });
  const auto Until = TClock::now() + 10s;
  while (Served < 3 && TClock::now() < Until) Main.CheckSynchronize(5ms);
  for (std::thread& Worker : Workers) Worker.join();
  EXPECT_EQ(Served, 3);
  // Three workers were served, yet the call posted before them never ran and stays queued.
  EXPECT_EQ(Posted, 0);
  EXPECT_EQ(Main.PendingPosted(), 1u);
}

// A wake given before the wait ends the next wait at once, so a waiter that
// checked its condition just before the wake is not left waiting.
TEST(QueuedMainThreadThreads, WakeIsNotLostBetweenCheckAndWait) {
  TQueuedMainThread Main;
  std::thread Waker([&] { Main.WakeMainThread(); });
  Waker.join();
  const auto Start = TClock::now();
  // A 30 s wait must end well under 10 s, which shows the earlier wake was kept. False is expected
  // with no waiter to serve.
  EXPECT_FALSE(Main.CheckSynchronize(std::chrono::milliseconds(30000)));
  EXPECT_LT(TClock::now() - Start, 10s);
}

}  // namespace
