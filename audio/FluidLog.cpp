#include "audio/FluidLog.h"

#include <fluidsynth.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<int> quiet_all{0};
std::atomic<int> quiet_warnings{0};

void Log(int level, const char* message, void* data) {
  if (quiet_all.load() > 0) return;
  if (level >= FLUID_WARN && quiet_warnings.load() > 0) return;
  fluid_default_log_function(level, message, data);
}

void InstallLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level = 0; level < LAST_LOG_LEVEL; ++level)
      fluid_set_log_function(level, Log, nullptr);
  });
}

std::atomic<int>& Counter(FluidLogQuiet::Level level) {
  return level == FluidLogQuiet::Level::All ? quiet_all : quiet_warnings;
}

}  // namespace

FluidLogQuiet::FluidLogQuiet(Level level) : level_(level) {
  InstallLog();
  ++Counter(level_);
}

FluidLogQuiet::~FluidLogQuiet() { --Counter(level_); }
