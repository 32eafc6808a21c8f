// Real-time scheduling through RealtimeKit, against a stand-in service on a
// private bus of the test's own: it answers like the real one and, like it,
// changes the thread's scheduling itself.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rt/RealtimeKit.h"
#include "rt/ThreadPriority.h"
#include "tests/rt/UnprivilegedThread.h"
#include "timer/KvTimer.h"

// Passed to posix_spawnp so dbus-daemon inherits the test process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A dbus-daemon of our own that lets anyone own and call anything.
class PrivateBus {
 public:
  PrivateBus() {
    // The process id in the name keeps test processes that run at the same time off each other's
    // folders.
    FDir = fs::temp_directory_path() / ("velmora-bus-" + std::to_string(getpid()));
    fs::create_directories(FDir);
    FSocket = (FDir / "bus").string();
    const fs::path config = FDir / "bus.conf";
    // A custom bus listening on a socket in that folder, with a default policy allowing every user
    // to own, send and receive anything, so StandInService may take the RealtimeKit name without
    // system policy files.
    std::ofstream(config) << "<busconfig><type>custom</type><listen>unix:path=" << FSocket
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow user=\"*\"/><allow own=\"*\"/>"
                             "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                             "</policy></busconfig>\n";
    const std::string config_arg = "--config-file=" + config.string();
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config_arg.c_str()),
                    const_cast<char*>("--nofork"), nullptr};
    // posix_spawnp searches PATH; on failure FPid stays 0, so the wait is skipped, Running reports
    // false and the destructor kills nothing.
    if (posix_spawnp(&FPid, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) FPid = 0;
    // The socket's file exists a moment before the daemon listens on it.
    for (int i = 0; i < 500 && FPid != 0 && !Accepting(); ++i) std::this_thread::sleep_for(10ms);
    // The tests' RealtimeKit calls go to the system bus address, so this points them at the
    // daemon; the test at the end of RefusalsAndAMissingServiceFailQuietly relies on the same
    // variable.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", Address().c_str(), 1);
  }
  // The variable is cleared first, then the daemon is stopped and reaped with waitpid before its
  // folder and socket are removed.
  ~PrivateBus() {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (FPid != 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    fs::remove_all(FDir);
  }
  // Requires a live connection now, not merely a spawned process.
  bool Running() const { return FPid != 0 && Accepting(); }
  std::string Address() const { return "unix:path=" + FSocket; }

 private:
  // Probes the socket by connecting and closing at once; any failure to create or connect reads as
  // not yet listening.
  bool Accepting() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating zero, which the value-initialized address already
    // holds after the copy.
    if (FSocket.size() >= sizeof address.sun_path) return false;
    FSocket.copy(address.sun_path, FSocket.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
  }

  fs::path FDir;
  std::string FSocket;
  pid_t FPid = 0;
};

// Serves the RealtimeKit1 object on the private bus and logs every method call. Unless told to
// refuse, MakeThreadRealtime really sets SCHED_RR with SCHED_RESET_ON_FORK on the named thread,
// which needs root; MakeThreadHighPriority only answers. A thread of its own dispatches calls
// until destruction, and Requests gives a copy of the log taken under the lock.
class StandInService {
 public:
  struct Request {
    std::string Method;
    std::uint64_t Thread;
    std::int64_t Value;
  };

  StandInService(const std::string& address, bool refuse) : refuse_(refuse) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    // A bus client sends the Hello handshake, without which a well-known name cannot be requested.
    sd_bus_set_bus_client(bus_, 1);
    int r = sd_bus_start(bus_);
    if (r >= 0)
      r = sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/RealtimeKit1",
                                   "org.freedesktop.RealtimeKit1", kVtable, this);
    if (r >= 0) r = sd_bus_request_name(bus_, "org.freedesktop.RealtimeKit1", 0);
    // Any failing step leaves ready_ false and starts no thread; the tests report failure_ through
    // their ASSERT.
    if (r < 0) {
      failure_ = std::string("the stand-in could not serve: ") + strerror(-r);
      return;
    }
    ready_ = true;
    FThread = std::thread([this] {
      while (!stop_) {
        // Dispatches until nothing is pending, then waits at most 20000 µs, so stop_ is seen
        // within about 20 ms.
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 20000);
      }
    });
  }
  // The loop must be joined before the bus is closed, since that thread uses bus_.
  ~StandInService() {
    stop_ = true;
    if (FThread.joinable()) FThread.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool Ready() const { return ready_; }
  const std::string& Failure() const { return failure_; }
  std::vector<Request> Requests() {
    std::lock_guard lock(FMutex);
    return requests_;
  }

  // Advertised as MaxRealtimePriority and also the highest priority MakeRealtime accepts.
  static constexpr int kMaxRealtimePriority = 20;
  static constexpr int kMinNiceLevel = -15;
  static constexpr std::int64_t kRtTimeUsec = 200000;

 private:
  // The call is logged before any check, so refused calls count too; a priority above 20 gets
  // EPERM. In GrantsRealtimeWithinTheServicesLimit the caller asks for 40 yet the log shows 20, so
  // the code under test must cap its request at MaxRealtimePriority.
  static int MakeRealtime(sd_bus_message* m, void* self, sd_bus_error* error) {
    auto* service = static_cast<StandInService*>(self);
    std::uint64_t thread = 0;
    std::uint32_t priority = 0;
    if (int r = sd_bus_message_read(m, "tu", &thread, &priority); r < 0) return r;
    service->Record({"MakeThreadRealtime", thread, priority});
    if (service->refuse_ || priority > kMaxRealtimePriority)
      return sd_bus_error_set_errno(error, EPERM);
    sched_param param{};
    param.sched_priority = static_cast<int>(priority);
    // The thread id arrives as a 64-bit number and is narrowed to pid_t; a failing
    // sched_setscheduler returns its errno to the caller as a D-Bus error.
    if (sched_setscheduler(static_cast<pid_t>(thread), SCHED_RR | SCHED_RESET_ON_FORK, &param))
      return sd_bus_error_set_errno(error, errno);
    return sd_bus_reply_method_return(m, "");
  }
  // Logs the nice level and succeeds unless refusing; the thread's scheduling is left unchanged.
  static int MakeHighPriority(sd_bus_message* m, void* self, sd_bus_error* error) {
    auto* service = static_cast<StandInService*>(self);
    std::uint64_t thread = 0;
    std::int32_t nice = 0;
    if (int r = sd_bus_message_read(m, "ti", &thread, &nice); r < 0) return r;
    service->Record({"MakeThreadHighPriority", thread, nice});
    if (service->refuse_) return sd_bus_error_set_errno(error, EPERM);
    return sd_bus_reply_method_return(m, "");
  }
  static int GetMaxPriority(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                            void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "i", std::int32_t{kMaxRealtimePriority});
  }
  static int GetMinNice(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "i", std::int32_t{kMinNiceLevel});
  }
  static int GetRtTime(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                       sd_bus_error*) {
    return sd_bus_message_append(reply, "x", kRtTimeUsec);
  }
  void Record(Request request) {
    std::lock_guard lock(FMutex);
    requests_.push_back(std::move(request));
  }

  // Signatures match the reads in the handlers: "tu" is a 64-bit thread id plus a 32-bit priority,
  // "ti" a thread id plus a signed nice level.
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("MaxRealtimePriority", "i", GetMaxPriority, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("MinNiceLevel", "i", GetMinNice, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("RTTimeUSecMax", "x", GetRtTime, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_METHOD("MakeThreadRealtime", "tu", "", MakeRealtime, 0),
      SD_BUS_METHOD("MakeThreadHighPriority", "ti", "", MakeHighPriority, 0),
      SD_BUS_VTABLE_END};

  sd_bus* bus_ = nullptr;
  bool refuse_;
  bool ready_ = false;
  std::string failure_;
  // Set by the destructor and read by the dispatch loop on the other thread.
  std::atomic<bool> stop_{false};
  std::thread FThread;
  // Guards requests_, written on the dispatch thread and read on the test's.
  std::mutex FMutex;
  std::vector<Request> requests_;
};

// Scheduling back to normal for the calling thread.
void NormalScheduling() {
  // Zero priority with SCHED_OTHER resets the runner's thread, so later tests do not inherit
  // real-time scheduling from this one.
  sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

}  // namespace

TEST(RealtimeKitThreads, GrantsRealtimeWithinTheServicesLimit) {
  // Only root may change another thread's scheduling as the service does.
  if (getuid() != 0) GTEST_SKIP() << "the stand-in changes scheduling as the real service does";
  PrivateBus bus;
  ASSERT_TRUE(bus.Running());
  StandInService service(bus.Address(), false);
  ASSERT_TRUE(service.Ready()) << service.Failure();

  const pid_t tid = gettid();
  EXPECT_TRUE(RealtimeKitMakeRealtime(tid, 40));  // asks for more than the service allows
  // Read before NormalScheduling undoes the grant.
  const int policy = sched_getscheduler(0);
  sched_param param{};
  sched_getparam(0, &param);
  NormalScheduling();
  // The flag is masked off because the service always adds SCHED_RESET_ON_FORK to the policy.
  EXPECT_EQ(policy & ~SCHED_RESET_ON_FORK, SCHED_RR);
  EXPECT_EQ(param.sched_priority, StandInService::kMaxRealtimePriority);
  const auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "MakeThreadRealtime");
  EXPECT_EQ(requests[0].Thread, static_cast<std::uint64_t>(tid));
  EXPECT_EQ(requests[0].Value, StandInService::kMaxRealtimePriority);
  // The soft RLIMIT_RTTIME must be at most the advertised RTTimeUSecMax of 200000 µs; the code
  // under test is expected to set it before asking.
  rlimit limit{};
  getrlimit(RLIMIT_RTTIME, &limit);
  EXPECT_LE(limit.rlim_cur, static_cast<rlim_t>(StandInService::kRtTimeUsec))
      << "the service's condition";
}

TEST(RealtimeKitThreads, RefusalsAndAMissingServiceFailQuietly) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Running());
  // The daemon is running but nobody owns the RealtimeKit name, so both calls fail.
  EXPECT_FALSE(RealtimeKitMakeRealtime(gettid(), 10)) << "no service on the bus";
  EXPECT_FALSE(RealtimeKitMakeHighPriority(gettid(), -10));
  {
    StandInService service(bus.Address(), true);
    ASSERT_TRUE(service.Ready()) << service.Failure();
    EXPECT_FALSE(RealtimeKitMakeRealtime(gettid(), 10));
    EXPECT_FALSE(RealtimeKitMakeHighPriority(gettid(), -10));
    // Two entries, because StandInService logs each call before refusing it.
    EXPECT_EQ(service.Requests().size(), 2u);
  }
  // Left set at the end of the test; PrivateBus's destructor unsets it when the test returns.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velmora-bus", 1);
  EXPECT_FALSE(RealtimeKitMakeRealtime(gettid(), 10)) << "no bus at all";
}

// A thread that may not raise itself gets real time through the service only
// when it may wait for it; the service's limit caps the priority asked for.
TEST(RealtimeKitThreads, AThreadThatMayNotRaiseItselfAsksTheServiceOnlyWhenItMayWait) {
  if (getuid() != 0) GTEST_SKIP() << "the stand-in changes scheduling as the real service does";
  PrivateBus bus;
  ASSERT_TRUE(bus.Running());
  struct Case {
    TRealTimeMeans means;
    bool granted;
  };
  // rmOwn never asks the service, so the unprivileged thread stays SCHED_OTHER;
  // rmOwnElseRealtimeKit falls back to the service.
  for (const Case& c : {Case{rmOwn, false}, Case{rmOwnElseRealtimeKit, true}}) {
    SCOPED_TRACE(c.means == rmOwn ? "own rights only" : "else RealtimeKit");
    // A fresh service for each case, so its log holds only that case's calls.
    StandInService service(bus.Address(), false);
    ASSERT_TRUE(service.Ready()) << service.Failure();
    bool made = false;
    pid_t tid = 0;
    TWorkerSchedulingType got;
    std::thread audio([&] {
      // Drops CAP_SYS_NICE and sets a real-time allowance of 0, so the thread cannot raise itself.
      TUnprivilegedThread unprivileged;
      tid = gettid();
      // Asks for 25, above the limit of 20, so a grant is expected at 20.
      made = MakeCurrentThreadRealTime(25, c.means);
      got = CurrentThreadScheduling();
    });
    // The results are read after the join, which orders them after the thread's writes.
    audio.join();
    EXPECT_EQ(made, c.granted);
    EXPECT_EQ(got.RealTime(), c.granted);
    const auto requests = service.Requests();
    if (c.granted) {
      EXPECT_EQ(got.Policy, spRoundRobin);
      EXPECT_EQ(got.RealTimePriority, StandInService::kMaxRealtimePriority);
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].Method, "MakeThreadRealtime");
      EXPECT_EQ(requests[0].Thread, static_cast<std::uint64_t>(tid));
      EXPECT_EQ(requests[0].Value, StandInService::kMaxRealtimePriority);
    } else {
      EXPECT_EQ(got.Policy, spOther);
      EXPECT_TRUE(requests.empty());
    }
  }
}

// A thread that may not raise another asks the service for it: the audio
// thread's keeper does so for the audio thread.
TEST(RealtimeKitThreads, AKeeperGetsRealTimeForAnotherThreadThroughTheService) {
  // The keeper publishes nothing back except through asked, and the audio thread reads its own
  // scheduling only after the keeper has finished its request.
  if (getuid() != 0) GTEST_SKIP() << "the stand-in changes scheduling as the real service does";
  PrivateBus bus;
  ASSERT_TRUE(bus.Running());
  StandInService service(bus.Address(), false);
  ASSERT_TRUE(service.Ready()) << service.Failure();

  std::mutex lock;
  std::condition_variable changed;
  pid_t audio_tid = 0;
  bool asked = false;
  TWorkerSchedulingType got;
  std::thread audio([&] {
    std::unique_lock guard(lock);
    audio_tid = gettid();
    changed.notify_all();
    // Waiting releases the lock, letting the keeper read the thread id.
    changed.wait(guard, [&] { return asked; });
    got = CurrentThreadScheduling();
  });
  bool made = false;
  std::thread keeper([&] {
    TUnprivilegedThread unprivileged;
    pid_t tid = 0;
    {
      std::unique_lock guard(lock);
      changed.wait(guard, [&] { return audio_tid != 0; });
      tid = audio_tid;
    }
    // Called outside the lock; the audio thread is blocked in wait meanwhile, so its scheduling is
    // changed from outside while it sleeps.
    made = MakeThreadRealTime(tid, 25);
    std::lock_guard guard(lock);
    asked = true;
    changed.notify_all();
  });
  keeper.join();
  audio.join();
  EXPECT_TRUE(made);
  EXPECT_EQ(got.Policy, spRoundRobin);
  EXPECT_EQ(got.RealTimePriority, StandInService::kMaxRealtimePriority);
  const auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Thread, static_cast<std::uint64_t>(audio_tid));
}

// A worker that may not raise itself gets real-time scheduling through the
// service, and says so.
TEST(RealtimeKitThreads, TheTimersWorkerAsksTheServiceWhenItMayNotRaiseItself) {
  // The timer's worker is created by the unprivileged thread and inherits its reduced capability
  // sets, so it too must ask the service.
  if (getuid() != 0) GTEST_SKIP() << "the stand-in changes scheduling as the real service does";
  PrivateBus bus;
  ASSERT_TRUE(bus.Running());
  StandInService service(bus.Address(), false);
  ASSERT_TRUE(service.Ready()) << service.Failure();

  TWorkerSchedulingType got;
  std::thread user([&] {
    TUnprivilegedThread unprivileged;
    TKvHiTimer timer(nullptr, 50);
    timer.SetThreadPriority(tpHighest);
    timer.SetOnTimer([](void*) {});
    timer.SetEnabled(true);
    // Read while the timer is enabled, when the worker has already set its scheduling.
    got = timer.WorkerScheduling();
    timer.SetEnabled(false);
  });
  user.join();
  EXPECT_TRUE(got.RealTime());
  EXPECT_EQ(got.RealTimePriority, StandInService::kMaxRealtimePriority);
  const auto requests = service.Requests();
  // Only the first request is checked, because the worker may make more than one call.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].Method, "MakeThreadRealtime");
}
