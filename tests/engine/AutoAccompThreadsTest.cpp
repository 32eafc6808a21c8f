// The engine under its real timer: ticks on the worker thread against the
// main thread's setters.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EngineTestSupport.h"

namespace {

using namespace engine_test;
using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Every part busy: drums, a chord on each beat, two arpeggio voices, bass.
TAccompStyleType BusyStyle(int BeatsPerBar, int ChordProgram) {
  TAccompStyleType Style = MakeStyle(BeatsPerBar);
  for (TAccompSectionType* Section : {&Style.Main, &Style.FillIn1, &Style.FillIn2}) {
    SetPercussion(*Section, BeatsPerBar, false, 9);
    SetTrack(Section->Percuss, 0, 35, 9, "x...x...x...x...", "x...x...x...x...");
    SetTrack(Section->Percuss, 1, 42, 7, "x.x.x.x.x.x.x.x.", "");
    SetTrack(Section->Percuss, 2, 38, 9, "....x.......x...", "x.......x.......");
    SetChord(*Section, 1, ChordProgram, 6);
    SetCodes(Section->Chord.Steps, {0, StepHold, StepRest, 4});
    SetArpeggio(*Section, 2, 46, 7);
    SetCodes(Section->Arpeggio.Steps[0], {0, 2, 4, 7, StepHold, 4, 2, StepRest});
    SetCodes(Section->Arpeggio.Steps[1], {7, StepHold, 9, 11, 14, StepRest, 9, 7});
    SetBass(*Section, 1, 33, 9);
    SetCodes(Section->Bass.Steps, {-7, StepHold, -3, StepRest});
  }
  Style.FillIn1.Percuss.Tracks[0].Note = 41;
  Style.FillIn2.TwoBars = 1;
  Style.FillIn2.Percuss.Tracks[0].Note = 45;
  return Style;
}

bool FromMainThread(const TEventLog::TEntry& Entry) {
  return Entry.Thread == std::this_thread::get_id();
}

// FPlayLock's promise, read from the device: the messages of one step (the
// worker's, all due at the step's time) form one unbroken run with nothing
// of a setter's inside it, and the steps follow in the order they were due.
// Returns how many steps sent something.
int ExpectUnbrokenStepsInOrder(const std::vector<TRecordedMessage>& Log,
                               const std::function<bool(std::thread::id)>& IsWorker) {
  int Steps = 0;
  bool InStep = false;  // the last short message was the worker's
  TMidiTime StepDue{};
  for (const TRecordedMessage& M : Log) {
    if (M.Kind != TRecordedMessage::rkShort) continue;
    if (!IsWorker(M.Thread)) {
      InStep = false;
      continue;
    }
    if (InStep && M.Due == StepDue) continue;
    EXPECT_GT(M.Due, StepDue) << "step " << Steps << " was broken into or came out of order";
    StepDue = M.Due;
    InStep = true;
    ++Steps;
  }
  return Steps;
}

// The notes the device was left sounding: a note-off ends its note, a reset
// every note.
std::set<std::pair<int, int>> LeftSounding(const std::vector<TRecordedMessage>& Log) {
  std::set<std::pair<int, int>> Sounding;
  for (const TRecordedMessage& M : Log) {
    if (M.Kind == TRecordedMessage::rkReset) Sounding.clear();
    if (M.Kind != TRecordedMessage::rkShort) continue;
    const std::pair<int, int> Note{M.Status() & 0x0F, M.Data1()};
    if ((M.Status() & 0xF0) == 0x90)
      Sounding.insert(Note);
    else if ((M.Status() & 0xF0) == 0x80)
      Sounding.erase(Note);
  }
  return Sounding;
}

TEST(AutoAccompThreads, TickEventsArriveOnTheWorkerThread) {
  TEngineRig Rig;
  TAccompStyleType Style = BusyStyle(1, 0);
  Rig.Engine->LoadStyle(Style);
  Rig.Engine->SetTempo(240);
  Rig.Engine->SetStart(true);
  Rig.Engine->SetFillInState(fsFillIn1);

  // Wait for the fill-in of one beat to end by itself, then a beat more.
  std::vector<TEventLog::TEntry> Seen;
  bool WorkerEndedFillIn = false;
  for (const auto Deadline = TClock::now() + 10s; !WorkerEndedFillIn && TClock::now() < Deadline;) {
    std::this_thread::sleep_for(10ms);
    for (TEventLog::TEntry& Entry : Rig.Events.TakeEntries()) {
      WorkerEndedFillIn |= Entry.Text == "fill-in end" && !FromMainThread(Entry);
      Seen.push_back(std::move(Entry));
    }
  }
  Rig.Engine->SetStart(false);
  for (TEventLog::TEntry& Entry : Rig.Events.TakeEntries()) Seen.push_back(std::move(Entry));

  EXPECT_TRUE(WorkerEndedFillIn);
  EXPECT_EQ(Rig.Engine->FillInState(), fsNoFillIn);
  int WorkerBeats = 0;
  for (const TEventLog::TEntry& Entry : Seen) {
    if (Entry.Text == "beat -1" || Entry.Text.rfind("chord", 0) == 0 ||
        Entry.Text == "style change")
      EXPECT_TRUE(FromMainThread(Entry)) << Entry.Text;
    else if (Entry.Text.rfind("beat", 0) == 0) {
      EXPECT_FALSE(FromMainThread(Entry)) << Entry.Text;
      ++WorkerBeats;
    }
  }
  EXPECT_GT(WorkerBeats, 0);
  EXPECT_EQ(Seen.back().Text, "beat -1");
  EXPECT_TRUE(Rig.AllSlotsEmpty());
}

// The main thread works every setter while the worker plays at 240 BPM. The
// setters that do not stop the timer come as fast as they can; the ones that
// do come a few times a second, so that ticks keep running in between.
TEST(AutoAccompThreads, SettersHammeredWhilePlayingLeaveNothingSounding) {
  TEngineRig Rig;
  const TAccompStyleType Styles[2] = {BusyStyle(4, 48), BusyStyle(3, 0)};
  Rig.Engine->LoadStyle(Styles[0]);
  Rig.Engine->SetTempo(240);
  Rig.Engine->SetStart(true);

  std::minstd_rand Random(12345);
  auto Pick = [&Random](int Count) { return static_cast<int>(Random() % Count); };
  const auto End = TClock::now() + 3s;
  auto NextRestructure = TClock::now() + 200ms;
  int Operations = 0;
  while (TClock::now() < End) {
    switch (Pick(8)) {
      case 0:
      case 1:
        Rig.Engine->SetFillInState(static_cast<TFillInStateType>(Pick(3)));
        break;
      case 2:
      case 3:
        Rig.Engine->SetCurrChordRoot(36 + Pick(36));
        break;
      case 4:
        Rig.Engine->SetAPercussVolume(Pick(128));
        Rig.Engine->SetAChordVolume(Pick(128));
        break;
      case 5:
        Rig.Engine->SetAArpeggioVolume(Pick(128));
        Rig.Engine->SetABassVolume(Pick(128));
        break;
      case 6:
        Rig.Engine->SetTotalChordStyle(ChordStyleTable[static_cast<std::size_t>(Pick(16))]);
        break;
      default:
        Rig.Engine->SetAutoChordStyleIndex(Pick(16));
        break;
    }
    ++Operations;
    if (TClock::now() >= NextRestructure) {
      switch (Pick(5)) {
        case 0:
          Rig.Engine->LoadStyle(Styles[Pick(2)]);
          break;
        case 1:
          Rig.Engine->SetTempo(Pick(2) ? 240 : 200);
          break;
        case 2:
          Rig.Engine->SetStart(!Rig.Engine->Start());
          break;
        case 3:
          Rig.Engine->SetSynchOn(!Rig.Engine->SynchOn());
          break;
        default:
          Rig.Engine->SetStart(true);
          Rig.Engine->SetSynchOn(false);
          break;
      }
      NextRestructure = TClock::now() + std::chrono::milliseconds(150 + Pick(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(Pick(400)));
  }
  Rig.Engine->SetStart(false);

  int WorkerBeats = 0;
  for (const TEventLog::TEntry& Entry : Rig.Events.TakeEntries())
    if (!FromMainThread(Entry) && Entry.Text.rfind("beat", 0) == 0) ++WorkerBeats;
  const std::vector<TRecordedMessage> Log = Rig.Device.Log();
  const int WorkerSteps = ExpectUnbrokenStepsInOrder(
      Log, [Main = std::this_thread::get_id()](std::thread::id Thread) { return Thread != Main; });
  RecordProperty("operations", Operations);
  RecordProperty("worker_beats", WorkerBeats);
  RecordProperty("worker_steps", WorkerSteps);
  EXPECT_GT(WorkerBeats, 0) << "the worker never got to play";
  EXPECT_GT(WorkerSteps, 0) << "the worker never got to play";
  EXPECT_TRUE(Rig.AllSlotsEmpty());
  EXPECT_TRUE(LeftSounding(Log).empty());
}

// Outside the main-thread rule: four threads at once start, stop, retune and
// reload the engine. Such a misuse is serialised; it must never end the
// process, and the engine must still play and stop cleanly afterwards.
TEST(AutoAccompThreads, SettersFromSeveralThreadsAtOnceNeverEndTheProcess) {
  TEngineRig Rig;
  const TAccompStyleType Styles[2] = {BusyStyle(4, 48), BusyStyle(3, 0)};
  Rig.Engine->LoadStyle(Styles[0]);
  Rig.Engine->SetTempo(240);

  std::atomic<bool> Done{false};
  std::atomic<int> Operations{0};
  std::vector<std::thread> Threads;
  for (unsigned Seed = 1; Seed <= 4; ++Seed) {
    Threads.emplace_back([&, Seed] {
      std::minstd_rand Random(Seed);
      while (!Done) {
        switch (Random() % 6) {
          case 0:
          case 1:
            Rig.Engine->SetStart(true);
            break;
          case 2:
            Rig.Engine->SetStart(false);
            break;
          case 3:
            Rig.Engine->SetTempo(Random() % 2 ? 240 : 230);
            break;
          case 4:
            Rig.Engine->LoadStyle(Styles[Random() % 2]);
            break;
          default:
            Rig.Engine->SetSynchOn(Random() % 2 == 0);
            Rig.Engine->SetFillInState(static_cast<TFillInStateType>(Random() % 3));
            break;
        }
        Operations.fetch_add(1);
      }
    });
  }
  std::vector<std::thread::id> Setters{std::this_thread::get_id()};
  for (const std::thread& Thread : Threads) Setters.push_back(Thread.get_id());
  std::this_thread::sleep_for(3s);
  Done = true;
  for (std::thread& Thread : Threads) Thread.join();
  RecordProperty("operations", Operations.load());
  EXPECT_GT(Operations.load(), 0);
  // While the setters lived no other thread had their ids; the timer's
  // next worker may take one of them over.
  const std::size_t WhileSetting = Rig.Device.Log().size();

  // Still a working engine: it plays, and its stop silences everything.
  Rig.Engine->SetStart(false);
  Rig.Engine->SetStart(true);
  Rig.Events.Take();
  ASSERT_TRUE([&] {
    const auto Until = TClock::now() + 10s;
    while (TClock::now() < Until) {
      for (const std::string& Text : Rig.Events.Take())
        if (Text == "beat 0" || Text == "beat 1") return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }());
  Rig.Engine->SetStart(false);
  EXPECT_TRUE(Rig.AllSlotsEmpty());
  const std::vector<TRecordedMessage> Log = Rig.Device.Log();
  const std::vector<TRecordedMessage> Setting(Log.begin(), Log.begin() + WhileSetting);
  const std::vector<TRecordedMessage> Playing(Log.begin() + WhileSetting, Log.end());
  RecordProperty("worker_steps", ExpectUnbrokenStepsInOrder(Setting, [&](std::thread::id Thread) {
                   return std::find(Setters.begin(), Setters.end(), Thread) == Setters.end();
                 }));
  EXPECT_GT(ExpectUnbrokenStepsInOrder(
                Playing,
                [Main = std::this_thread::get_id()](std::thread::id Thread) { return Thread != Main; }),
            0);
  EXPECT_TRUE(LeftSounding(Log).empty());
}

}  // namespace

namespace {

using namespace engine_test;
using namespace std::chrono_literals;

// The notes of a tick are due at the tick's deadline, not when the worker
// got round to it: one due time per step, a whole interval apart or more,
// never after the moment they were sent.
TEST(AutoAccompThreads, NotesAreDueAtTheirTicksDeadline) {
  TEngineRig Rig;
  TAccompStyleType Style = MakeStyle(4);
  SetPercussion(Style.Main, 4, false, 9);
  SetTrack(Style.Main.Percuss, 0, 75, 9, "xxxxxxxxxxxxxxxx", "");
  SetTrack(Style.Main.Percuss, 1, 42, 7, "xxxxxxxxxxxxxxxx", "");
  Rig.Engine->LoadStyle(Style);
  Rig.Engine->SetTempo(240);  // 62 ms a step
  Rig.Device.ClearLog();
  // The worker's messages, one due time per step.
  auto DueTimes = [&] {
    std::vector<TMidiTime> Dues;
    for (const TRecordedMessage& M : Rig.Device.Log()) {
      if (M.Kind != TRecordedMessage::rkShort || M.Thread == std::this_thread::get_id()) continue;
      EXPECT_LE(M.Due, M.Time);
      if (Dues.empty() || M.Due != Dues.back()) Dues.push_back(M.Due);
    }
    return Dues;
  };
  Rig.Engine->SetStart(true);
  // Half a second is eight steps; a loaded machine may take longer for four.
  const auto GiveUp = TClock::now() + 10s;
  std::this_thread::sleep_for(500ms);
  while (DueTimes().size() < 4 && TClock::now() < GiveUp) std::this_thread::sleep_for(50ms);
  Rig.Engine->SetStart(false);

  const std::vector<TMidiTime> Dues = DueTimes();
  ASSERT_GE(Dues.size(), 4u);
  for (std::size_t I = 1; I < Dues.size(); ++I) EXPECT_GE(Dues[I] - Dues[I - 1], 62ms);
}

}  // namespace
