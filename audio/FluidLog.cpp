#include "audio/FluidLog.h"

#include <fluidsynth.h>

TFluidLog::TFluidLog() {
  for (int level = 0; level < LAST_LOG_LEVEL; ++level) fluid_set_log_function(level, Filter, this);
}

TFluidLog::~TFluidLog() {
  for (int level = 0; level < LAST_LOG_LEVEL; ++level)
    fluid_set_log_function(level, fluid_default_log_function, nullptr);
}

void TFluidLog::Filter(int level, const char* message, void* data) {
  const auto* log = static_cast<const TFluidLog*>(data);
  if (log->FQuietAll.load() > 0) return;
  if (level >= FLUID_WARN && log->FQuietWarnings.load() > 0) return;
  fluid_default_log_function(level, message, nullptr);
}

FluidLogQuiet::FluidLogQuiet(TFluidLog& log, Level level) : log_(log), level_(level) {
  ++Counter();
}

FluidLogQuiet::~FluidLogQuiet() { --Counter(); }

std::atomic<int>& FluidLogQuiet::Counter() const {
  return level_ == Level::All ? log_.FQuietAll : log_.FQuietWarnings;
}
