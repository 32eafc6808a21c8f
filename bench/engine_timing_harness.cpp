// Plays a busy style through the engine's real timer into the recording
// device and prints how regular the steps were.
//
//   engine_timing_harness [--seconds N] [--tempo BPM]     (default 30 s, 120)
//
// A step starts with the note-off of percussion track 0 (it stops and strikes
// at every step); all of a step's messages come within well under a
// millisecond, so a gap of more than 10 ms starts the next step. The timer's
// period is Interval plus the tick's own run time, so each step's deviation
// is its measured period minus (Interval + that step's tick time), the tick
// time being the span from its first message to its last.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/AutoAccomp.h"
#include "midi/MidiOut.h"
#include "tests/support/RecordingDevice.h"

namespace {

using TClock = std::chrono::steady_clock;

// Converts a clock duration to fractional milliseconds: 1500 microseconds gives 1.5.
double Ms(TClock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

// Track 0 strikes at every step, so every step sends messages and the grouping below finds each
// one; the other tracks thin out so steps differ in size.
TAccompStyleType BusyStyle() {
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
    // Track k stops and plays on steps divisible by k + 1: track 3 on steps 0, 4, 8 and so on,
    // track 0 on all of them.
    for (int Step = 0; Step < kMaxPatternSteps; ++Step)
      T.Stop[Step] = T.Play[Step] = Track == 0 || Step % (Track + 1) == 0;
  }
  Main.Chord.Beats = 1;
  Main.ChordVolume = 6;
  // The chord and bass parts repeat these four-entry cycles, indexed below by Step % 4.
  const std::int8_t Chord[4] = {0, StepHold, 4, StepRest};
  Main.Arpeggio.Beats = 2;
  Main.ArpeggioVolume = 7;
  Main.Bass.Beats = 1;
  Main.BassVolume = 9;
  const std::int8_t Bass[4] = {-7, StepHold, -3, StepHold};
  for (int Step = 0; Step < kMaxPatternSteps; ++Step) {
    Main.Chord.Steps[Step] = Chord[Step % 4];
    Main.Arpeggio.Steps[0][Step] = static_cast<std::int8_t>(Step % 8);
    // Voice 0 walks 0 to 7; voice 1 holds on odd steps and otherwise takes 7 + Step % 3, so step 2
    // gives 9 and step 4 gives 8.
    Main.Arpeggio.Steps[1][Step] = Step % 2 ? StepHold : static_cast<std::int8_t>(7 + Step % 3);
    Main.Bass.Steps[Step] = Bass[Step % 4];
  }
  return Style;
}

struct TStep {
  TClock::time_point First;
  TClock::time_point Last;
};

// Nearest-rank percentile on a sorted copy, so the caller's order is kept: for 200 values and P
// 0.99 the index is ceil(198) - 1 = 197.
double Percentile(std::vector<double> Values, double P) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  const auto Index =
      static_cast<std::size_t>(std::ceil(P * static_cast<double>(Values.size()))) - 1;
  return Values[std::min(Index, Values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  double Seconds = 30;
  double Tempo = 120;
  // Flags are read in pairs; an unknown flag is skipped with its value, and a trailing flag
  // without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0)
      Seconds = std::atof(argv[i + 1]);
    else if (std::strcmp(argv[i], "--tempo") == 0)
      Tempo = std::atof(argv[i + 1]);
  }
  // The negated comparisons also reject NaN, and atof gives 0 for text that is not a number, so
  // bad values end here.
  if (!(Seconds > 0) || !(Tempo > 0)) {
    std::fprintf(stderr, "usage: %s [--seconds N] [--tempo BPM]\n", argv[0]);
    return 2;
  }

  TRecordingDevice Device;
  // Sized for up to 64 messages in each of Tempo / 60 * 4 steps a second: 30 s at 120 BPM gives
  // 240 * 64 = 15360, plus 1024.
  Device.Reserve(static_cast<std::size_t>(Seconds * Tempo / 60 * 4 * 64) + 1024);
  auto Midi = std::make_unique<TMidiOut>(Device, TMidiOutOptions{.MidiOutCloseDelay = 0});
  auto Engine = std::make_unique<TAutoAccomp>();
  Engine->SetMidiOutput(Midi.get());
  Engine->LoadStyle(BusyStyle());
  Engine->SetTempo(Tempo);
  // Read once after SetTempo; every deviation printed below is measured against this value.
  const int Interval = Engine->Timer().Interval();
  // The log then holds only what is sent from here on.
  Device.ClearLog();

  Engine->SetStart(true);
  std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
  // Read while the worker still runs, before SetStart(false).
  const TWorkerSchedulingType Scheduling = Engine->Timer().WorkerScheduling();
  Engine->SetStart(false);
  const std::vector<TRecordedMessage> Log = Device.Log();

  // Group the worker's messages into steps.
  std::vector<TStep> Steps;
  const std::thread::id MainThread = std::this_thread::get_id();
  for (const TRecordedMessage& Message : Log) {
    // Anything sent from the main thread, such as messages sent by SetStart(false), is left out,
    // so only the worker's steps are timed.
    if (Message.Kind != TRecordedMessage::rkShort || Message.Thread == MainThread) continue;
    if (Steps.empty() || Message.Time - Steps.back().Last > std::chrono::milliseconds(10))
      Steps.push_back({Message.Time, Message.Time});
    else
      Steps.back().Last = Message.Time;
  }
  // Three steps give two periods; the last step only closes a period.
  if (Steps.size() < 3) {
    std::fprintf(stderr, "only %zu steps were played\n", Steps.size());
    return 1;
  }

  std::vector<double> Periods, Deviations, TickTimes;
  for (std::size_t i = 0; i + 1 < Steps.size(); ++i) {
    const double Period = Ms(Steps[i + 1].First - Steps[i].First);
    const double TickTime = Ms(Steps[i].Last - Steps[i].First);
    Periods.push_back(Period);
    TickTimes.push_back(TickTime);
    // With Interval 125, tick time 0.2 and a period of 125.5 ms, the deviation is 0.3 ms.
    Deviations.push_back(std::abs(Period - (Interval + TickTime)));
  }
  double PeriodSum = 0, TickSum = 0;
  for (double P : Periods) PeriodSum += P;
  for (double T : TickTimes) TickSum += T;
  const double Mean = PeriodSum / static_cast<double>(Periods.size());

  // After the stop, every entry of the note table must be -1; otherwise the exit status is 1.
  bool Silent = true;
  for (const TChannelNotesType& Channel : Midi->NoteTable())
    for (int Note : Channel) Silent = Silent && Note == -1;

  std::printf("tempo %.3f BPM (asked %.3f), interval %d ms, %.1f s, worker %s", Engine->Tempo(),
              Tempo, Interval, Seconds, SchedulingPolicyName(Scheduling.Policy));
  if (Scheduling.RealTime())
    std::printf(" priority %d\n", Scheduling.RealTimePriority);
  else
    std::printf(" nice %d\n", Scheduling.Nice);
  std::printf("steps measured      %zu periods\n", Periods.size());
  std::printf("step period mean    %.3f ms\n", Mean);
  std::printf("step period min/max %.3f / %.3f ms\n",
              *std::min_element(Periods.begin(), Periods.end()),
              *std::max_element(Periods.begin(), Periods.end()));
  std::printf("deviation from %d ms + tick time: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", Interval,
              Percentile(Deviations, 0.50), Percentile(Deviations, 0.99),
              *std::max_element(Deviations.begin(), Deviations.end()));
  std::printf("tick time (first to last message): mean %.1f us, max %.1f us\n",
              TickSum / static_cast<double>(TickTimes.size()) * 1000,
              *std::max_element(TickTimes.begin(), TickTimes.end()) * 1000);
  std::printf("messages %zu, note table empty after stop: %s\n", Log.size(), Silent ? "yes" : "NO");

  // The engine goes first because it holds the raw pointer to Midi given by SetMidiOutput.
  Engine.reset();
  Midi.reset();
  return Silent ? 0 : 1;
}
