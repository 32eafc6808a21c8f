// Cost of one Tick of the accompaniment engine, and proof that a tick
// allocates nothing.
//
// The worst case plays everything a step can hold: 8 percussion tracks each
// stopping and striking, a 6-note chord after silencing the previous one, two
// arpeggio voices after silencing both, and a bass note after its silence.
// The device is the recording double with its log off, so the figures are the
// engine's and TMidiOut's own.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "bench/AllocationCounter.h"
#include "engine/AutoAccomp.h"
#include "midi/MidiOut.h"
#include "tests/support/RecordingDevice.h"

namespace {

void SetAll(std::int8_t (&Steps)[kMaxPatternSteps], std::int8_t Code) {
  for (auto& Step : Steps) Step = Code;
}

TAccompStyleType WorstCaseStyle() {
  TAccompStyleType Style{};
  Style.BeatsPerBar = 4;
  TAccompSectionType& Main = Style.Main;
  Main.Percuss.Beats = 4;
  Main.PercussVolume = 9;
  for (int Track = 0; Track < kDrumTrackCount; ++Track) {
    TPercussTrackType& T = Main.Percuss.Tracks[Track];
    T.Enabled = 1;
    T.Note = static_cast<std::int8_t>(35 + Track);
    T.Volume = 9;
    for (int Step = 0; Step < kMaxPatternSteps; ++Step) T.Stop[Step] = T.Play[Step] = 1;
  }
  Main.Chord.Beats = 4;
  Main.ChordVolume = 9;
  SetAll(Main.Chord.Steps, 0);
  Main.Arpeggio.Beats = 4;
  Main.ArpeggioVolume = 9;
  SetAll(Main.Arpeggio.Steps[0], 0);
  SetAll(Main.Arpeggio.Steps[1], 4);
  Main.Bass.Beats = 4;
  Main.BassVolume = 9;
  SetAll(Main.Bass.Steps, -7);
  return Style;
}

struct TBenchRig {
  TBenchRig() {
    Device.SetLogging(false);
    Midi = std::make_unique<TMidiOut>(Device, TMidiOutOptions{.MidiOutCloseDelay = 0});
    Engine = std::make_unique<TAutoAccomp>();
    Engine->SetMidiOutput(Midi.get());
    Engine->OnNewBeatEvent = [this](TAutoAccomp*, int BeatNum) { LastBeat = BeatNum; };
  }
  ~TBenchRig() {
    Engine.reset();
    Midi.reset();
  }

  TRecordingDevice Device;
  std::unique_ptr<TMidiOut> Midi;
  std::unique_ptr<TAutoAccomp> Engine;
  int LastBeat = -1;
};

void RunTicks(benchmark::State& State, TBenchRig& Rig, int ExpectedMessagesPerTick) {
  Rig.Engine->Tick();  // warm up: fill the table the first silences empty
  const std::uint64_t MessagesBefore = Rig.Device.ShortMessageCount();
  const std::uint64_t AllocationsBefore = AllocationCount();
  for (auto _ : State) {
    Rig.Engine->Tick();
    benchmark::DoNotOptimize(Rig.LastBeat);
  }
  const double Ticks = static_cast<double>(State.iterations());
  State.counters["allocs_per_tick"] =
      static_cast<double>(AllocationCount() - AllocationsBefore) / Ticks;
  const double Messages = static_cast<double>(Rig.Device.ShortMessageCount() - MessagesBefore);
  State.counters["msgs_per_tick"] = Messages / Ticks;
  if (ExpectedMessagesPerTick > 0 && Messages != ExpectedMessagesPerTick * Ticks)
    State.SkipWithError("the tick did not send what the worst case sends");
}

void BM_TickWorstCase(benchmark::State& State) {
  TBenchRig Rig;
  Rig.Engine->LoadStyle(WorstCaseStyle());
  // Six voices on every chord: the widest chord a voicing style can hold.
  TChordStyleNoVolumeType SixVoices = ChordStyleTable[0];
  for (auto& Row : SixVoices.Intervals) Row = {0, 4, 7, 11, 14, 17};
  Rig.Engine->SetTotalChordStyle(SixVoices);
  // 8 offs + 8 ons, 6 offs + 6 ons, 2 offs + 2 ons, 1 off + 1 on.
  RunTicks(State, Rig, 34);
}
BENCHMARK(BM_TickWorstCase);

void BM_TickPresetDrums(benchmark::State& State) {
  TBenchRig Rig;
  Rig.Engine->LoadStyle(Rig.Engine->PresetBank()[2]);  // the densest preset drum part
  RunTicks(State, Rig, 0);
}
BENCHMARK(BM_TickPresetDrums);

void BM_TickEmptyStyle(benchmark::State& State) {
  TBenchRig Rig;
  RunTicks(State, Rig, 0);
}
BENCHMARK(BM_TickEmptyStyle);

}  // namespace
