#include "audio/FluidLog.h"

#include <fluidsynth.h>
#include <glib.h>

#include <atomic>
#include <mutex>

#include "audio/FluidSynthLibrary.h"

namespace {

// The capture of the thread the message is said on, if any.
thread_local TFluidLogCapture* tCapture = nullptr;

// The filter FluidSynth's messages pass, the last TFluidLog made, and
// FluidSynth's own printing, once the library is loaded.
std::atomic<TFluidLog*> gLiveLog{nullptr};
std::atomic<fluid_log_function_t> gDefaultLog{nullptr};

}  // namespace

namespace {

// GLib has one default handler for the process, like FluidSynth's log: the
// first TFluidLog puts the filter in, the last takes it out again, so that
// contexts that overlap (tests make several) share it.
std::mutex gGLibMutex;
int gGLibUsers = 0;
GLogFunc gGLibPrevious = nullptr;

// FluidSynth's font loaders (libinstpatch among them) report through GLib
// under no domain of their own, so the default handler is the one to take.
void GLibFilter(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer) {
  if (tCapture != nullptr) {
    const bool error = (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0;
    const bool warning = (flags & G_LOG_LEVEL_WARNING) != 0;
    tCapture->Keep(error, warning, message);
    return;
  }
  GLogFunc previous = nullptr;
  {
    std::lock_guard lock(gGLibMutex);
    previous = gGLibPrevious;
  }
  (previous != nullptr ? previous : g_log_default_handler)(domain, flags, message, nullptr);
}

}  // namespace

TFluidLog::TFluidLog() {
  gLiveLog.store(this);
  std::lock_guard lock(gGLibMutex);
  if (gGLibUsers++ == 0) {
    const GLogFunc previous = g_log_set_default_handler(GLibFilter, nullptr);
    gGLibPrevious = previous == GLibFilter ? nullptr : previous;
  }
}

TFluidLog::~TFluidLog() {
  TFluidLog* self = this;
  gLiveLog.compare_exchange_strong(self, nullptr);
  std::lock_guard lock(gGLibMutex);
  if (--gGLibUsers == 0)
    g_log_set_default_handler(gGLibPrevious != nullptr ? gGLibPrevious : g_log_default_handler,
                              nullptr);
}

void InstallFluidLogFilter(const TFluidSynthApi& api) {
  gDefaultLog.store(api.DefaultLogFunction);
  for (int level = 0; level < LAST_LOG_LEVEL; ++level)
    api.SetLogFunction(level, TFluidLog::Filter, nullptr);
}

void TFluidLog::Filter(int level, const char* message, void*) {
  if (tCapture != nullptr) {
    tCapture->Keep(level <= FLUID_ERR, level == FLUID_WARN, message);
    return;
  }
  if (const TFluidLog* log = gLiveLog.load(); log != nullptr) {
    if (log->FQuietAll.load() > 0) return;
    if (level >= FLUID_WARN && log->FQuietWarnings.load() > 0) return;
  }
  gDefaultLog.load()(level, message, nullptr);
}

FluidLogQuiet::FluidLogQuiet(TFluidLog& log, TLevel level) : FLog(log), FLevel(level) {
  ++Counter();
}

FluidLogQuiet::~FluidLogQuiet() { --Counter(); }

std::atomic<int>& FluidLogQuiet::Counter() const {
  return FLevel == TLevel::All ? FLog.FQuietAll : FLog.FQuietWarnings;
}

TFluidLogCapture::TFluidLogCapture() : FOuter(tCapture) { tCapture = this; }

TFluidLogCapture::~TFluidLogCapture() { tCapture = FOuter; }

void TFluidLogCapture::Keep(bool error, bool warning, const char* message) {
  std::string& first = error ? FError : warning ? FWarning : FOther;
  if (first.empty() && message != nullptr) first = message;
}

std::string TFluidLogCapture::Reason() const {
  return !FError.empty() ? FError : !FWarning.empty() ? FWarning : FOther;
}
