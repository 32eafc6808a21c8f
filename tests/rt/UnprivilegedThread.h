#pragma once

// What an ordinary user's thread may do about its scheduling: no CAP_SYS_NICE
// (capabilities are per thread, and threads it creates inherit its sets) and
// a real-time allowance (RLIMIT_RTPRIO, process-wide) of RealTimeAllowance.
// The allowance comes back when this goes; the capability does not, so
// construct it on a thread of the test's own.

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

class TUnprivilegedThread {
 public:
  explicit TUnprivilegedThread(rlim_t RealTimeAllowance = 0) {
    getrlimit(RLIMIT_RTPRIO, &Saved);
    const rlimit Allowance{RealTimeAllowance, std::max(Saved.rlim_max, RealTimeAllowance)};
    AllowanceSet = setrlimit(RLIMIT_RTPRIO, &Allowance) == 0;
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct Data[2] = {};
    syscall(SYS_capget, &Header, Data);
    Data[0].effective &= ~(1u << CAP_SYS_NICE);
    Data[0].permitted &= ~(1u << CAP_SYS_NICE);
    Data[0].inheritable &= ~(1u << CAP_SYS_NICE);
    syscall(SYS_capset, &Header, Data);
  }
  ~TUnprivilegedThread() { setrlimit(RLIMIT_RTPRIO, &Saved); }

  TUnprivilegedThread(const TUnprivilegedThread&) = delete;
  TUnprivilegedThread& operator=(const TUnprivilegedThread&) = delete;

  // Raising the hard limit takes a right the process may not have.
  bool AllowanceSet = false;

 private:
  rlimit Saved{};
};
