// The note path: a note-on/note-off pair through TMidiOut to the recording
// device. allocs_per_pair counts operator new calls made inside the timed
// loop; the note path must make none.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/AllocationCounter.h"
#include "midi/MidiOut.h"
#include "tests/support/RecordingDevice.h"

namespace {

enum class Setup { kQuietDevice, kQuietDeviceWithEvents, kNoDevice, kLoggingDevice };

void NoteOnOffPair(benchmark::State& state, Setup setup) {
  TRecordingDevice device({"Bench Synth"});
  if (setup == Setup::kNoDevice) device.SetOpenResult(0, kMidiNoDriver);
  const std::uint64_t before_creation = AllocationCount();
  TMidiOut out(device, {.DefaultMidiOutDevID = 0, .MidiOutCloseDelay = 0});
  // Creation does allocate (names, log): proof that the counter is live.
  state.counters["allocs_at_creation"] =
      static_cast<double>(AllocationCount() - before_creation);
  if (setup == Setup::kLoggingDevice) {
    device.ClearLog();
    device.Reserve(2 * static_cast<std::size_t>(state.max_iterations) + 16);
  } else {
    device.SetLogging(false);
  }
  int events = 0;
  if (setup == Setup::kQuietDeviceWithEvents) {
    out.OnNoteOnEvent = [&events](TMidiOut*, int, int, int) { ++events; };
    out.OnNoteOffEvent = [&events](TMidiOut*, int, int, bool) { ++events; };
  }

  const std::uint64_t sent_before = device.ShortMessageCount();
  const std::uint64_t allocations_before = AllocationCount();
  for (auto _ : state) {
    out.NoteOn(9, 36, 100);
    out.NoteOff(9, 36);
  }
  const std::uint64_t allocations = AllocationCount() - allocations_before;
  const auto pairs = static_cast<double>(state.iterations());

  state.counters["allocs_per_pair"] = static_cast<double>(allocations) / pairs;
  state.counters["msgs_per_pair"] =
      static_cast<double>(device.ShortMessageCount() - sent_before) / pairs;
  benchmark::DoNotOptimize(events);
  if (out.ChannelNotes(9)[0] != -1) state.SkipWithError("note table not empty after the pairs");
}

void BM_NoteOnOffPair(benchmark::State& state) { NoteOnOffPair(state, Setup::kQuietDevice); }
void BM_NoteOnOffPairWithEvents(benchmark::State& state) {
  NoteOnOffPair(state, Setup::kQuietDeviceWithEvents);
}
void BM_NoteOnOffPairNoDevice(benchmark::State& state) { NoteOnOffPair(state, Setup::kNoDevice); }
// The double's log reserved up front, as a test would see it.
void BM_NoteOnOffPairLoggingDevice(benchmark::State& state) {
  NoteOnOffPair(state, Setup::kLoggingDevice);
}

BENCHMARK(BM_NoteOnOffPair);
BENCHMARK(BM_NoteOnOffPairWithEvents);
BENCHMARK(BM_NoteOnOffPairNoDevice);
BENCHMARK(BM_NoteOnOffPairLoggingDevice)->Iterations(200000);

}  // namespace
