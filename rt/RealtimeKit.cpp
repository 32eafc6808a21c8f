/*
 * Asks the RealtimeKit service on the system bus to raise a thread of this process. Each public
 * call opens its own bus connection with a short call timeout and reads the service's limit
 * property. It then calls the service method with the request held to that limit. Before asking
 * for real time, it also sets the process's real-time CPU limit. Any failure on the way returns
 * false.
 */
#include "rt/RealtimeKit.h"

#include <sys/resource.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>

namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kObject = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";
// A service that does not answer within this is treated as absent.
constexpr std::uint64_t kCallTimeoutUsec = 500000;

// Owns one system-bus connection for a single request; Bus stays null when opening fails.
struct TBus {
  sd_bus* Bus = nullptr;
  TBus() {
    if (sd_bus_open_system(&Bus) < 0) Bus = nullptr;
    if (Bus != nullptr) sd_bus_set_method_call_timeout(Bus, kCallTimeoutUsec);
  }
  ~TBus() { sd_bus_flush_close_unref(Bus); }
};

bool GetProperty(sd_bus* bus, const char* name, char type, void* value) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r =
      sd_bus_get_property_trivial(bus, kService, kObject, kInterface, name, &error, type, value);
  sd_bus_error_free(&error);
  return r >= 0;
}

// The service refuses threads of a process without a CPU-time limit for
// real-time threads, so a runaway one cannot freeze the desktop.
void LimitRealtimeCpu(sd_bus* bus) {
  std::int64_t maxUsec = 0;
  // A missing or non-positive maximum leaves the process limit untouched.
  if (!GetProperty(bus, "RTTimeUSecMax", 'x', &maxUsec) || maxUsec <= 0) return;
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return;
  const rlim_t wanted = static_cast<rlim_t>(maxUsec);
  // A hard limit already at or below the service's maximum is accepted as it stands; otherwise
  // both soft and hard limits are lowered to it.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= wanted) return;
  limit.rlim_cur = limit.rlim_max = wanted;
  setrlimit(RLIMIT_RTTIME, &limit);
}

bool Call(sd_bus* bus, const char* method, const char* signature, std::uint64_t tid,
          std::int32_t value) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = 0;
  // The signature's second character decides how value is passed: 'u' as an unsigned priority, 'i'
  // as a signed nice value. sd-bus reads the variadic arguments by the signature, so their types
  // must match it.
  if (signature[1] == 'u')
    r = sd_bus_call_method(bus, kService, kObject, kInterface, method, &error, nullptr, signature,
                           tid, static_cast<std::uint32_t>(value));
  else
    r = sd_bus_call_method(bus, kService, kObject, kInterface, method, &error, nullptr, signature,
                           tid, value);
  sd_bus_error_free(&error);
  return r >= 0;
}

}  // namespace

bool RealtimeKitMakeRealtime(pid_t tid, int priority) {
  TBus bus;
  if (bus.Bus == nullptr) return false;
  std::int32_t maxPriority = 0;
  if (!GetProperty(bus.Bus, "MaxRealtimePriority", 'i', &maxPriority) || maxPriority <= 0)
    return false;
  LimitRealtimeCpu(bus.Bus);
  // A priority of 40 with a MaxRealtimePriority of 20 asks for 20.
  return Call(bus.Bus, "MakeThreadRealtime", "tu", static_cast<std::uint64_t>(tid),
              std::min(priority, static_cast<int>(maxPriority)));
}

bool RealtimeKitMakeHighPriority(pid_t tid, int nice) {
  TBus bus;
  if (bus.Bus == nullptr) return false;
  std::int32_t minNice = 0;
  if (!GetProperty(bus.Bus, "MinNiceLevel", 'i', &minNice)) return false;
  // A lower nice is a higher priority, so max holds a request of -15 at -11 when MinNiceLevel is
  // -11.
  return Call(bus.Bus, "MakeThreadHighPriority", "ti", static_cast<std::uint64_t>(tid),
              std::max(nice, static_cast<int>(minNice)));
}
