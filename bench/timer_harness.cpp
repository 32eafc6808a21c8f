// Measures TKvHiTimer's worker: wake-up error against each tick's deadline
// (median, p99, max in microseconds) and drift against the nominal schedule
// (first deadline + k * Interval + the ticks' run times; the median slope of
// the ticks' offsets from it, in ms per minute),
// at 62, 125 and 500 ms, idle and with every core kept busy.
//
//   timer_harness [--seconds S] [--priority idle|lowest|lower|normal|higher|highest|timecritical]
//                 [--intervals 62,125,500] [--busy-only] [--tick-ms T]
//                 [--outliers]   (also list every wake-up later than 1 ms)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "timer/KvTimer.h"

namespace {

using TClock = std::chrono::steady_clock;

// One tick's deadline as the worker reported it, and the moments the callback was entered and
// left; Exit minus Entry is the tick's run time, which the nominal schedule adds in.
struct TSample {
  TClock::time_point Deadline;
  TClock::time_point Entry;
  TClock::time_point Exit;
};

// Keeps one core busy at normal priority until told to stop.
class TBusyLoads {
 public:
  // Starts Count spinning threads; the volatile counter keeps the loop from being optimised away,
  // and Stop is read relaxed because only its eventual visibility matters.
  explicit TBusyLoads(unsigned Count) {
    for (unsigned Index = 0; Index < Count; ++Index)
      Threads.emplace_back([this] {
        volatile unsigned long Spin = 0;
        while (!Stop.load(std::memory_order_relaxed)) Spin = Spin + 1;
      });
  }
  // Sets Stop and joins every thread, so the load ends before the next case is set up.
  ~TBusyLoads() {
    Stop = true;
    for (std::thread& Thread : Threads) Thread.join();
  }

 private:
  std::atomic<bool> Stop{false};
  std::vector<std::thread> Threads;
};

double Micros(TClock::duration Span) {
  return std::chrono::duration<double, std::micro>(Span).count();
}

double Percentile(std::vector<double> Values, double Fraction) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  const std::size_t Index =
      std::min(Values.size() - 1, static_cast<std::size_t>(Fraction * (Values.size() - 1) + 0.5));
  return Values[Index];
}

struct TResult {
  std::size_t Ticks = 0;
  double MedianUs = 0, P99Us = 0, MaxUs = 0;
  double DriftMsPerMin = 0;
  double MeanPeriodMs = 0;
  TWorkerSchedulingType Scheduling;
};

// Set by main before any case runs; the tick callback reads TickWork on the worker thread.
bool ListOutliers = false;
TClock::duration TickWork{};  // how long each tick keeps its thread busy

TResult RunCase(std::uint16_t Interval, TThreadPriority Priority, double Seconds) {
  // The expected tick count plus 16 spare: 20 s at 125 ms gives 160 + 16 = 176. The samples are
  // allocated here, so the tick never allocates and stops recording once they are full.
  const std::size_t Capacity = static_cast<std::size_t>(Seconds * 1000 / Interval) + 16;
  std::vector<TSample> Samples(Capacity);  // filled by the tick without allocating
  std::atomic<std::size_t> Count{0};
  // Null until the worker thread is published after enabling; ticks before that return without
  // recording. The release store and the acquire load in the tick make the pointer valid when
  // seen.
  std::atomic<const TKvThreadedTimer*> Worker{nullptr};

  TKvHiTimer Timer(nullptr, Interval);
  Timer.SetSynchronize(false);
  Timer.SetThreadPriority(Priority);
  Timer.SetOnTimer([&](void*) {
    const TClock::time_point Entry = TClock::now();
    const TKvThreadedTimer* Self = Worker.load(std::memory_order_acquire);
    // Only the tick writes Count; the release store after filling the sample lets main's acquire
    // load see complete samples.
    const std::size_t Index = Count.load(std::memory_order_relaxed);
    if (Self == nullptr || Index >= Capacity) return;
    Samples[Index].Deadline = Self->TickDeadline();
    Samples[Index].Entry = Entry;
    // Simulates a tick that works for TickWork; with the default of zero the loop exits at once.
    while (TClock::now() - Entry < TickWork) {
    }
    Samples[Index].Exit = TClock::now();
    Count.store(Index + 1, std::memory_order_release);
  });
  Timer.SetEnabled(true);
  Worker.store(Timer.TimerThread().get(), std::memory_order_release);
  std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
  Timer.SetEnabled(false);

  TResult Result;
  Result.Scheduling = Timer.WorkerScheduling();
  const std::size_t N = Count.load(std::memory_order_acquire);
  Result.Ticks = N;
  // With fewer than 3 ticks only the count and scheduling are reported.
  if (N < 3) return Result;

  std::vector<double> Errors;
  Errors.reserve(N);
  for (std::size_t Index = 0; Index < N; ++Index)
    Errors.push_back(Micros(Samples[Index].Entry - Samples[Index].Deadline));
  if (ListOutliers) {
    for (std::size_t Index = 0; Index < N; ++Index)
      if (Errors[Index] > 1000)
        std::printf("      late tick %zu at %.3f s: %.0f us\n", Index,
                    std::chrono::duration<double>(Samples[Index].Entry - Samples[0].Entry).count(),
                    Errors[Index]);
  }
  Result.MedianUs = Percentile(Errors, 0.5);
  Result.P99Us = Percentile(Errors, 0.99);
  Result.MaxUs = *std::max_element(Errors.begin(), Errors.end());

  // Offset of each tick from the nominal schedule, and its trend over time:
  // the median of the pairwise slopes, so that a few late wake-ups near
  // either end do not pass for drift.
  const TClock::duration Period = std::chrono::milliseconds(Interval);
  // The nominal schedule starts at the first deadline and advances by Interval plus the previous
  // tick's run time: at 125 ms with 2 ms of work, the second nominal moment is 127 ms after the
  // first deadline.
  TClock::time_point Nominal = Samples[0].Deadline;
  std::vector<double> Times(N), Offsets(N);
  for (std::size_t Index = 0; Index < N; ++Index) {
    if (Index > 0) Nominal += Period + (Samples[Index - 1].Exit - Samples[Index - 1].Entry);
    Times[Index] = std::chrono::duration<double>(Samples[Index].Entry - Samples[0].Entry).count();
    Offsets[Index] = Micros(Samples[Index].Entry - Nominal) / 1000.0;  // ms
  }
  // Every pair of ticks at least 1 s apart gives a slope, so the cost grows with the square of the
  // ticks: 20 s at 62 ms is about 322 ticks and some 50,000 pairs. The median slope times 60 is ms
  // per minute.
  std::vector<double> Slopes;  // ms per s
  for (std::size_t First = 0; First < N; ++First)
    for (std::size_t Second = First + 1; Second < N; ++Second)
      if (Times[Second] - Times[First] >= 1.0)
        Slopes.push_back((Offsets[Second] - Offsets[First]) / (Times[Second] - Times[First]));
  Result.DriftMsPerMin = Percentile(Slopes, 0.5) * 60.0;
  // The span from the first entry to the last, divided by the N - 1 gaps between them.
  Result.MeanPeriodMs =
      std::chrono::duration<double, std::milli>(Samples[N - 1].Entry - Samples[0].Entry).count() /
      (N - 1);
  return Result;
}

// The position of a name in Names is cast to TThreadPriority, so the list must follow the enum's
// order; an unknown name exits with status 2.
TThreadPriority ParsePriority(const char* Name) {
  static const char* const Names[] = {"idle",   "lowest",  "lower",       "normal",
                                      "higher", "highest", "timecritical"};
  for (int Index = 0; Index <= tpTimeCritical; ++Index)
    if (std::strcmp(Name, Names[Index]) == 0) return static_cast<TThreadPriority>(Index);
  std::fprintf(stderr, "unknown priority %s\n", Name);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  double Seconds = 20;
  TThreadPriority Priority = tpHighest;
  std::vector<std::uint16_t> Intervals = {62, 125, 500};
  // Each interval runs idle first, then busy; --busy-only keeps only the busy runs.
  std::vector<bool> Loads = {false, true};
  for (int Arg = 1; Arg < argc; ++Arg) {
    if (std::strcmp(argv[Arg], "--seconds") == 0 && Arg + 1 < argc) {
      Seconds = std::atof(argv[++Arg]);
    } else if (std::strcmp(argv[Arg], "--priority") == 0 && Arg + 1 < argc) {
      Priority = ParsePriority(argv[++Arg]);
    } else if (std::strcmp(argv[Arg], "--intervals") == 0 && Arg + 1 < argc) {
      Intervals.clear();
      // strtok splits the argument in place at the commas, and each item is read with atoi.
      for (char* Item = std::strtok(argv[++Arg], ","); Item != nullptr;
           Item = std::strtok(nullptr, ","))
        Intervals.push_back(static_cast<std::uint16_t>(std::atoi(Item)));
    } else if (std::strcmp(argv[Arg], "--tick-ms") == 0 && Arg + 1 < argc) {
      TickWork = std::chrono::duration_cast<TClock::duration>(
          std::chrono::duration<double, std::milli>(std::atof(argv[++Arg])));
    } else if (std::strcmp(argv[Arg], "--busy-only") == 0) {
      Loads = {true};
    } else if (std::strcmp(argv[Arg], "--outliers") == 0) {
      ListOutliers = true;
    } else {
      std::fprintf(
          stderr,
          "usage: %s [--seconds S] [--priority NAME] [--intervals A,B] [--busy-only] [--tick-ms T] "
          "[--outliers]\n",
          argv[0]);
      return 2;
    }
  }
  // Clamped to at least 1 s, so that drift has tick pairs a second apart to work from.
  if (Seconds < 1) Seconds = 1;
  // hardware_concurrency may report 0, so at least one load thread is started.
  const unsigned Cores = std::max(1u, std::thread::hardware_concurrency());

  std::printf("TKvHiTimer worker, %.0f s per case, ThreadPriority %d, %u cores\n", Seconds,
              static_cast<int>(Priority), Cores);
  std::printf("%-5s %-9s %-22s %6s %10s %10s %10s %12s %12s\n", "ms", "load", "scheduling", "ticks",
              "median us", "p99 us", "max us", "drift ms/min", "period ms");
  for (bool Busy : Loads) {
    for (std::uint16_t Interval : Intervals) {
      // A fresh load for each case, created before RunCase and reset right after it, so every core
      // spins for the whole measured run and none of the idle ones.
      std::unique_ptr<TBusyLoads> Load;
      if (Busy) Load = std::make_unique<TBusyLoads>(Cores);
      const TResult Result = RunCase(Interval, Priority, Seconds);
      Load.reset();
      char Scheduling[64];
      std::snprintf(Scheduling, sizeof Scheduling, "%s rt=%d nice=%d",
                    SchedulingPolicyName(Result.Scheduling.Policy),
                    Result.Scheduling.RealTimePriority, Result.Scheduling.Nice);
      std::printf("%-5u %-9s %-22s %6zu %10.1f %10.1f %10.1f %12.3f %12.3f\n", Interval,
                  Busy ? "busy" : "idle", Scheduling, Result.Ticks, Result.MedianUs, Result.P99Us,
                  Result.MaxUs, Result.DriftMsPerMin, Result.MeanPeriodMs);
      std::fflush(stdout);
    }
  }
  return 0;
}
