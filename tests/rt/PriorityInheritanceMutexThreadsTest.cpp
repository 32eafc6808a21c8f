// The lock between the audio thread and the threads that hand it messages.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "rt/PriorityInheritanceMutex.h"

namespace {

using namespace std::chrono_literals;

// The priority the kernel schedules thread `tid` at now, a loan included:
// 20 + nice for an ordinary thread, -1 - priority for a real-time one.
int EffectivePriority(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Fields after the command's closing parenthesis, from the state (3) on.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 18; ++i) fields >> field;
  return std::stoi(field);
}

bool MayRunRealTime() {
  bool may = false;
  std::thread([&may] {
    sched_param param{};
    param.sched_priority = 30;
    may = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
  }).join();
  return may;
}

// An ordinary thread holding the lock runs at the priority of the
// real-time thread waiting for it, and at its own again once it lets go.
TEST(PriorityInheritanceMutexThreads, TheHolderRunsAtItsRealTimeWaitersPriority) {
  if (!MayRunRealTime()) GTEST_SKIP() << "this process may not run a thread in real time";
  TPriorityInheritanceMutex mutex;
  std::atomic<pid_t> holder{0};
  std::atomic<bool> release{false};
  std::atomic<int> during{0}, after{0};
  std::thread ordinary([&] {
    {
      std::lock_guard lock(mutex);
      holder = static_cast<pid_t>(syscall(SYS_gettid));
      while (!release) std::this_thread::sleep_for(1ms);
    }
    after = EffectivePriority(static_cast<pid_t>(syscall(SYS_gettid)));
  });
  while (holder == 0) std::this_thread::sleep_for(1ms);
  const int own = EffectivePriority(holder);
  std::atomic<bool> got{false};
  std::thread urgent([&] {
    sched_param param{};
    param.sched_priority = 30;
    ASSERT_EQ(sched_setscheduler(0, SCHED_FIFO, &param), 0);
    std::lock_guard lock(mutex);
    got = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (EffectivePriority(holder) != -31 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  during = EffectivePriority(holder);
  EXPECT_FALSE(got);
  release = true;
  urgent.join();
  ordinary.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(during, -31) << "ordinary at " << own;
  EXPECT_EQ(after, own);
}

TEST(PriorityInheritanceMutexThreads, TryLockFailsWhileAnotherThreadHoldsIt) {
  TPriorityInheritanceMutex mutex;
  std::unique_lock lock(mutex);
  bool taken = true;
  std::thread([&] { taken = mutex.try_lock(); }).join();
  EXPECT_FALSE(taken);
  lock.unlock();
  std::thread([&] {
    taken = mutex.try_lock();
    if (taken) mutex.unlock();
  }).join();
  EXPECT_TRUE(taken);
}

}  // namespace
