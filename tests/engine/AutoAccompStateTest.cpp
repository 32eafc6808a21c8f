// The engine's properties and state machine: what each setter sends and
// which events it fires, in order. Tests that start playback run the real
// timer, slowed to a step a minute so that no tick comes while they look;
// the steps they need they play by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"

namespace {

using namespace engine_test;
using Messages = std::vector<std::string>;

// 15000 / 0.25 = 60000 ms per step: the timer runs, but never fires in a test.
constexpr double kNoTickTempo = 0.25;

// A 4/4 style with a drum on every beat, the three melodic parts on
// programs 48 (a pad), 20 and 30, and fill-in 1 of one bar on 11, 21, 31.
TAccompStyleType PlayingStyle(int ChordProgram = 48, int ChordLevel = 9) {
  // Four beats of four steps each give sixteen steps per bar. The sent messages in the tests show
  // drums on channel 9, the chord part on channel 5, the arpeggio on 4 and the bass on 3.
  TAccompStyleType Style = MakeStyle(4);
  SetPercussion(Style.Main, 4, false, 9);
  // Each character is one step: x strikes note 35 on channel 9, and a dot rests. This pattern hits
  // steps 0, 4, 8 and 12, one per beat.
  SetTrack(Style.Main.Percuss, 0, 35, 9, "x...x...x...x...", "");
  // The pad tests show chord level 9 striking at velocity 127 and level 4 striking at 56.
  SetChord(Style.Main, 0, ChordProgram, ChordLevel);
  SetArpeggio(Style.Main, 0, 20, 0);
  SetBass(Style.Main, 0, 30, 0);
  // Fill-in 1 has a single beat, and its drum strikes note 38 on its first step.
  SetPercussion(Style.FillIn1, 1, false, 9);
  SetTrack(Style.FillIn1.Percuss, 0, 38, 9, "x", "");
  SetChord(Style.FillIn1, 0, 11, 0);
  SetArpeggio(Style.FillIn1, 0, 21, 0);
  SetBass(Style.FillIn1, 0, 31, 0);
  return Style;
}

// A default rig with nothing loaded or started, for tests that never run playback.
class AutoAccompCreate : public ::testing::Test {
 protected:
  TEngineRig Rig;
};

// The default tempo of 120 gives an interval of 15000 / 120 = 125 ms per step. Root 48 is the root
// that reports as chord C.
TEST_F(AutoAccompCreate, NewEngineDefaults) {
  const TAutoAccomp& Engine = *Rig.Engine;
  EXPECT_EQ(Engine.Tempo(), 120.0);
  EXPECT_EQ(Engine.Timer().Interval(), 125);
  EXPECT_FALSE(Engine.Timer().Enabled());
  EXPECT_FALSE(Engine.Timer().Synchronize());
  EXPECT_TRUE(Engine.Timer().UseThread());
  EXPECT_EQ(Engine.Timer().ThreadPriority(), tpHighest);
  EXPECT_EQ(Engine.CurrChordRoot(), 48);
  EXPECT_EQ(Engine.AutoChordStyleIndex(), 15);
  EXPECT_EQ(Engine.TotalChordStyle().NameText(), ChordStyleTable[15].NameText());
  EXPECT_EQ(Engine.AccompStyleIndex(), 0);
  EXPECT_EQ(Engine.AccompStyleGroupNum(), 0);
  EXPECT_EQ(Engine.APercussVolume(), 127);
  EXPECT_EQ(Engine.AChordVolume(), 127);
  EXPECT_EQ(Engine.AArpeggioVolume(), 127);
  EXPECT_EQ(Engine.ABassVolume(), 127);
  EXPECT_FALSE(Engine.Start());
  EXPECT_FALSE(Engine.SynchOn());
  EXPECT_EQ(Engine.FillInState(), fsNoFillIn);
  for (int i = 0; i < kSelectableStyleCount; ++i)
    EXPECT_EQ(Engine.SelectableStyles(i).BeatsPerBar, 0);
  // Without AccompStyles.cfg the library is the preset bank.
  EXPECT_EQ(Engine.PresetBank()[0].Name.Utf8(), "4/4 分解和弦");
  // Preset 18 is named None. The byte comparison below checks that group 1, slot 5 of the library
  // holds exactly preset 17, field for field.
  EXPECT_EQ(Engine.PresetBank()[18].Name.Utf8(), "None");
  EXPECT_EQ(std::memcmp(&Engine.StyleLibrary().Groups[1].Styles[5], &Engine.PresetBank()[17],
                        sizeof(TAccompStyleType)),
            0);
}

// The file holds only a 129-byte header of 0xAB. Bytes 0 and 128 must both come from it. Group 0's
// header reads 0, because the file ends before any group.
TEST(AutoAccompLibrary, ReadsAccompStylesFromTheFolderItIsGiven) {
  const std::filesystem::path Folder = EmptyProgramFolder() / "with-library";
  std::filesystem::create_directories(Folder);
  {
    std::ofstream File(Folder / kAccompStylesFileName, std::ios::binary);
    const std::string Header(129, '\xAB');
    File.write(Header.data(), static_cast<std::streamsize>(Header.size()));
  }
  const auto Engine = std::make_unique<TAutoAccomp>(TAutoAccompSetup{.AccompStylesFolder = Folder});
  EXPECT_EQ(Engine->StyleLibrary().Header[0], 0xAB);
  EXPECT_EQ(Engine->StyleLibrary().Header[128], 0xAB);
  EXPECT_EQ(Engine->StyleLibrary().Groups[0].GroupHeader[0], 0);
  std::filesystem::remove_all(Folder);
}

// Roots 49 and 61 give the same name, so an octave apart names the same chord. Setting a root
// while stopped reports the chord but sends no MIDI.
TEST_F(AutoAccompCreate, ChordRootReportsItsChordName) {
  for (const auto& [Root, Name] : std::vector<std::pair<int, std::string>>{
           {48, "C"}, {49, "CM7"}, {61, "CM7"}, {59, "Bdim"}, {58, "Am7"}}) {
    Rig.Engine->SetCurrChordRoot(Root);
    EXPECT_EQ(Rig.Engine->CurrChordRoot(), Root);
    EXPECT_EQ(Rig.Events.Take(), Messages{"chord " + Name});
  }
  EXPECT_EQ(Rig.Sent(), Messages{});
}

// Entry 8 turns root 50 into 50, 54, 57 and 61, padded with -1. Indices 16, -1 and 1000 fall
// outside 0 to 15 and leave both the index and the copied style as they were.
TEST_F(AutoAccompCreate, AutoChordStyleIndexCopiesTheTableEntryAndIgnoresOthers) {
  Rig.Engine->SetAutoChordStyleIndex(8);
  EXPECT_EQ(Rig.Engine->AutoChordStyleIndex(), 8);
  EXPECT_EQ(Rig.Engine->TotalChordStyle().NameText(), ChordStyleTable[8].NameText());
  EXPECT_EQ(Rig.Engine->GetChordNotes(50), (TChordNotesType{50, 54, 57, 61, -1, -1}));
  for (int Bad : {16, -1, 1000}) {
    Rig.Engine->SetAutoChordStyleIndex(Bad);
    EXPECT_EQ(Rig.Engine->AutoChordStyleIndex(), 8);
  }
  EXPECT_EQ(Rig.Engine->TotalChordStyle().NameText(), ChordStyleTable[8].NameText());
}

struct TTempoCase {
  double Value;
  int Interval;
};

class AutoAccompTempo : public ::testing::TestWithParam<TTempoCase> {};

// The interval is 15000 / tempo, rounded half to even. For 80 that is 187.5, which rounds to 188.
// For 240 it is 62.5, which rounds to 62. Tempo then reads back as 15000 / interval, so 80 reads
// about 79.79. Setting the tempo while stopped does not enable the timer.
TEST_P(AutoAccompTempo, IntervalRoundsHalfToEvenAndTempoReadsBack) {
  TEngineRig Rig;
  Rig.Engine->SetTempo(GetParam().Value);
  EXPECT_EQ(Rig.Engine->Timer().Interval(), GetParam().Interval);
  EXPECT_DOUBLE_EQ(Rig.Engine->Tempo(), 15000.0 / GetParam().Interval);
  EXPECT_FALSE(Rig.Engine->Timer().Enabled());
}

INSTANTIATE_TEST_SUITE_P(Values, AutoAccompTempo,
                         ::testing::Values(TTempoCase{100, 150}, TTempoCase{80, 188},
                                           TTempoCase{240, 62}, TTempoCase{130, 115},
                                           TTempoCase{30, 500}, TTempoCase{60000, 1000}));

// Two steps in, drum 35 from step 0 is still sounding. A new tempo silences it and restarts the
// section, so the next step reports beat 0.
TEST_F(AutoAccompCreate, TempoChangeRestartsTheSectionAndTheSameTempoChangesNothing) {
  Rig.Engine->LoadStyle(PlayingStyle());
  Rig.Step();
  Rig.Step();
  Rig.Events.Take();
  Rig.Engine->SetTempo(100);
  EXPECT_EQ(Rig.Sent(), Messages{"off 9 35"});
  Rig.Step();
  EXPECT_EQ(Rig.Events.Take(), Messages{"beat 0"});

  // Setting the same tempo again is a no-op. The next step is step 1, which starts no beat and
  // fires no event.
  Rig.Engine->SetTempo(100);
  EXPECT_EQ(Rig.Sent(), Messages{});
  Rig.Step();
  EXPECT_EQ(Rig.Events.Take(), Messages{});  // step 1: the section went on

  // Zero, negative and NaN tempos are ignored, keeping tempo 100 and interval 150.
  for (double Bad : {0.0, -120.0, std::nan("")}) {
    Rig.Engine->SetTempo(Bad);
    EXPECT_EQ(Rig.Engine->Tempo(), 100.0);
    EXPECT_EQ(Rig.Engine->Timer().Interval(), 150);
  }
}

// Fill-in 1 has a chord but no percussion beats, so entering it is refused. Fill-in 2 is refused
// as well, and returning to no fill-in while already there does nothing.
TEST_F(AutoAccompCreate, FillInWithoutPercussionCannotBeEntered) {
  TAccompStyleType Style = PlayingStyle();
  Style.FillIn1.Percuss.Beats = 0;
  SetChord(Style.FillIn1, 4, 11, 9);
  Rig.Engine->LoadStyle(Style);
  Rig.Sent();
  Rig.Events.Take();

  Rig.Engine->SetFillInState(fsFillIn1);
  Rig.Engine->SetFillInState(fsFillIn2);   // all of fill-in 2 is empty
  Rig.Engine->SetFillInState(fsNoFillIn);  // already there
  EXPECT_EQ(Rig.Engine->FillInState(), fsNoFillIn);
  EXPECT_EQ(Rig.Events.Take(), Messages{});
  EXPECT_EQ(Rig.Sent(), Messages{});
}

// Chord program 0 keeps the pad out of the messages. Entering fill-in 2 first silences drum 35
// from step 0, then sets programs on channels 5, 4 and 3.
TEST_F(AutoAccompCreate, FillInsSwapPartsDirectlyAndReturnToTheMainSection) {
  TAccompStyleType Style = PlayingStyle(0);
  SetPercussion(Style.FillIn2, 1, false, 9);
  SetChord(Style.FillIn2, 0, 12, 0);
  SetArpeggio(Style.FillIn2, 0, 22, 0);
  SetBass(Style.FillIn2, 0, 32, 0);
  Rig.Engine->LoadStyle(Style);
  Rig.Step();
  Rig.Sent();
  Rig.Events.Take();

  Rig.Engine->SetFillInState(fsFillIn2);
  EXPECT_EQ(Rig.Sent(), (Messages{"off 9 35", "prog 5 12", "prog 4 22", "prog 3 32"}));
  // Going from one fill-in straight to the other only swaps programs, because nothing is sounding.
  Rig.Engine->SetFillInState(fsFillIn1);
  EXPECT_EQ(Rig.Sent(), (Messages{"prog 5 11", "prog 4 21", "prog 3 31"}));
  EXPECT_EQ(Rig.Step(), Messages{"on 9 38 127"});  // fill-in 1 from its first step
  Rig.Engine->SetFillInState(fsNoFillIn);
  EXPECT_EQ(Rig.Sent(), (Messages{"off 9 38", "prog 5 0", "prog 4 20", "prog 3 30"}));
  EXPECT_EQ(Rig.Step(), Messages{"on 9 35 127"});
  // Each of the three state changes fired fill-in end. Each step fired beat 0, because every
  // section change starts from its first step.
  EXPECT_EQ(Rig.Events.Take(),
            (Messages{"fill-in end", "fill-in end", "beat 0", "fill-in end", "beat 0"}));
}

// Playback runs the real timer: the suites below are threaded.
class AutoAccompStateThreads : public ::testing::Test {
 protected:
  // The tempo is set first so the timer started later never fires. The load's messages and events
  // are drained so each test sees only its own.
  void SetUp() override {
    Rig.Engine->SetTempo(kNoTickTempo);
    Rig.Engine->LoadStyle(PlayingStyle());
    Rig.Sent();
    Rig.Events.Take();
  }

  TEngineRig Rig;
};

// Root 55 set before the start is replaced by 48 and reported as chord C. The start silences the
// drum left sounding, sends the main programs, and strikes the pad before enabling the timer.
TEST_F(AutoAccompStateThreads, StartSilencesReportsCSendsProgramsAndPadThenStartsTheTimer) {
  Rig.Engine->SetCurrChordRoot(55);
  Rig.Step();  // a drum that is still sounding at the start
  Rig.Step();
  Rig.Events.Take();

  Rig.Engine->SetStart(true);
  EXPECT_TRUE(Rig.Engine->Start());
  EXPECT_TRUE(Rig.Engine->Timer().Enabled());
  EXPECT_EQ(Rig.Engine->CurrChordRoot(), 48);
  EXPECT_EQ(Rig.Events.Take(), Messages{"chord C"});
  EXPECT_EQ(Rig.Sent(), (Messages{"off 9 35", "on 5 48 127", "off 5 48", "prog 5 48", "prog 4 20",
                                  "prog 3 30", "on 5 48 127"}));
  Rig.Step();
  EXPECT_EQ(Rig.Events.Take(), Messages{"beat 0"});  // from the first step

  // A second start while playing does nothing.
  Rig.Engine->SetStart(true);
  EXPECT_EQ(Rig.Events.Take(), Messages{});
  EXPECT_EQ(Rig.Sent(), Messages{});
}

// A stop while playing disables the timer, reports beat -1, and releases both the drum and the pad
// note 48.
TEST_F(AutoAccompStateThreads, StopSilencesAndReportsNoBeat) {
  Rig.Engine->SetStart(false);  // already stopped
  EXPECT_EQ(Rig.Events.Take(), Messages{});
  EXPECT_EQ(Rig.Sent(), Messages{});

  Rig.Engine->SetStart(true);
  Rig.Step();
  Rig.Sent();
  Rig.Events.Take();
  Rig.Engine->SetStart(false);
  EXPECT_FALSE(Rig.Engine->Start());
  EXPECT_FALSE(Rig.Engine->Timer().Enabled());
  EXPECT_EQ(Rig.Events.Take(), Messages{"beat -1"});
  EXPECT_EQ(Rig.Sent(), (Messages{"off 9 35", "off 5 48"}));
  EXPECT_TRUE(Rig.AllSlotsEmpty());
}

// Stopping inside a fill-in reports fill-in end before beat -1.
TEST_F(AutoAccompStateThreads, StopEndsAPlayingFillInFirst) {
  Rig.Engine->SetStart(true);
  Rig.Engine->SetFillInState(fsFillIn1);
  Rig.Step();
  Rig.Sent();
  Rig.Events.Take();
  Rig.Engine->SetStart(false);
  EXPECT_EQ(Rig.Engine->FillInState(), fsNoFillIn);
  EXPECT_EQ(Rig.Events.Take(), (Messages{"fill-in end", "beat -1"}));
  // The main programs come back; the pad is not struck again once stopped.
  EXPECT_EQ(Rig.Sent(), (Messages{"off 9 38", "prog 5 48", "prog 4 20", "prog 3 30"}));
  EXPECT_TRUE(Rig.AllSlotsEmpty());
}

// A fill-in chosen while stopped sends its programs at once. The start drops it, reporting fill-in
// end before chord C.
TEST_F(AutoAccompStateThreads, FillInChosenWhileStoppedGivesWayToMainAtStart) {
  Rig.Engine->SetFillInState(fsFillIn1);
  EXPECT_EQ(Rig.Engine->FillInState(), fsFillIn1);
  EXPECT_EQ(Rig.Sent(), (Messages{"prog 5 11", "prog 4 21", "prog 3 31"}));
  Rig.Events.Take();
  Rig.Engine->SetStart(true);
  EXPECT_EQ(Rig.Engine->FillInState(), fsNoFillIn);
  EXPECT_EQ(Rig.Events.Take(), (Messages{"fill-in end", "chord C"}));
}

// Doubling 0.25 to 0.5 gives 15000 / 0.5 = 30000 ms. The timer stays on, and the section restarts
// at beat 0.
TEST_F(AutoAccompStateThreads, TempoChangeWhilePlayingKeepsPlaying) {
  Rig.Engine->SetStart(true);
  Rig.Step();
  Rig.Events.Take();
  Rig.Engine->SetTempo(kNoTickTempo * 2);
  EXPECT_TRUE(Rig.Engine->Timer().Enabled());
  EXPECT_EQ(Rig.Engine->Timer().Interval(), 30000);
  Rig.Step();
  EXPECT_EQ(Rig.Events.Take(), Messages{"beat 0"});
}

// The new style's level 4 strikes the pad at 56, and the first step starts it from beat 0.
TEST_F(AutoAccompStateThreads, LoadStyleWhilePlayingGoesOnWithTheNewStyle) {
  Rig.Engine->SetStart(true);
  Rig.Engine->SetFillInState(fsFillIn1);
  Rig.Step();
  Rig.Sent();
  Rig.Events.Take();

  Rig.Engine->LoadStyle(PlayingStyle(52, 4));
  EXPECT_TRUE(Rig.Engine->Timer().Enabled());
  EXPECT_EQ(Rig.Engine->FillInState(), fsNoFillIn);
  // No fill-in end: the fill-in's parts went with the old style.
  EXPECT_EQ(Rig.Events.Take(), (Messages{"style change", "beat -1"}));
  EXPECT_EQ(Rig.Sent(),
            (Messages{"off 9 38", "prog 5 52", "prog 4 20", "prog 3 30", "on 5 48 56"}));
  EXPECT_EQ(Rig.Step(), Messages{"on 9 35 127"});
  EXPECT_EQ(Rig.Events.Take(), Messages{"beat 0"});
}

// Two steps into the bar, a drum written on step 1 and a new one on step 2:
// nothing is sent, the bar goes on from step 2, and step 1 sounds when it
// comes round again. A fill-in playing goes on with the new style's.
TEST_F(AutoAccompStateThreads, LoadStyleInPlaceGoesOnFromWherePlaybackIs) {
  // Steps 0 and 1 have been played, so the next step is step 2.
  Rig.Engine->SetStart(true);
  Rig.Step();
  Rig.Step();
  Rig.Sent();
  Rig.Events.Take();

  TAccompStyleType Written = PlayingStyle();
  SetTrack(Written.Main.Percuss, 1, 42, 9, ".xx.............", "");
  Rig.Engine->LoadStyleInPlace(Written);
  EXPECT_TRUE(Rig.Engine->Timer().Enabled());
  EXPECT_EQ(Rig.Sent(), Messages{});
  EXPECT_EQ(Rig.Events.Take(), Messages{});
  EXPECT_EQ(Rig.Step(), Messages{"on 9 42 127"});  // step 2
  for (int Step = 3; Step < 16; ++Step) Rig.Step();
  EXPECT_EQ(Rig.Step(), Messages{"on 9 35 127"});  // step 0 of the next pass
  EXPECT_EQ(Rig.Step(), Messages{"on 9 42 127"});  // step 1

  // Reloading in place while fill-in 1 plays keeps the fill-in and plays its new drum 39.
  Rig.Engine->SetFillInState(fsFillIn1);
  Rig.Sent();
  SetTrack(Written.FillIn1.Percuss, 0, 39, 9, "x", "");
  Rig.Engine->LoadStyleInPlace(Written);
  EXPECT_EQ(Rig.Engine->FillInState(), fsFillIn1);
  EXPECT_EQ(Rig.Step(), Messages{"on 9 39 127"});
}

// Selectable style 3 is empty, since every selectable style has zero beats by default. Loading it
// keeps the timer running, but no step sends or reports anything.
TEST_F(AutoAccompStateThreads, EmptySelectableStyleKeepsRunningAndPlaysNothing) {
  Rig.Engine->SetStart(true);
  Rig.Events.Take();
  Rig.Engine->SetAccompStyleIndex(3);
  EXPECT_EQ(Rig.Engine->AccompStyleIndex(), 3);
  EXPECT_EQ(Rig.Events.Take(), (Messages{"style change", "beat -1"}));
  EXPECT_TRUE(Rig.Engine->Timer().Enabled());
  Rig.Sent();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Rig.Step(), Messages{});
  EXPECT_EQ(Rig.Events.Take(), Messages{});

  // Indices 12 and -1 are ignored without any event. Selecting the current index 3 again loads it
  // afresh.
  for (int Bad : {12, -1}) {
    Rig.Engine->SetAccompStyleIndex(Bad);
    EXPECT_EQ(Rig.Engine->AccompStyleIndex(), 3);
  }
  EXPECT_EQ(Rig.Events.Take(), Messages{});
  Rig.Engine->SetAccompStyleIndex(3);  // the same index loads again
  EXPECT_EQ(Rig.Events.Take(), (Messages{"style change", "beat -1"}));
}

// While stopped, synchronised start is refused.
TEST_F(AutoAccompStateThreads, SynchronisedStartWaitsThenRestartsTheSection) {
  Rig.Engine->SetSynchOn(true);  // stopped: nothing
  EXPECT_FALSE(Rig.Engine->SynchOn());
  EXPECT_EQ(Rig.Events.Take(), Messages{});

  Rig.Engine->SetStart(true);
  Rig.Engine->SetFillInState(fsFillIn1);
  Rig.Step();
  Rig.Sent();
  Rig.Events.Take();

  // Unlike a stop, which reports fill-in end first, waiting reports beat -1 before fill-in end.
  Rig.Engine->SetSynchOn(true);
  EXPECT_TRUE(Rig.Engine->SynchOn());
  EXPECT_FALSE(Rig.Engine->Timer().Enabled());
  EXPECT_EQ(Rig.Engine->FillInState(), fsNoFillIn);
  EXPECT_EQ(Rig.Events.Take(), (Messages{"beat -1", "fill-in end"}));
  // Entering the fill-in had silenced the pad; leaving it sounds the pad again.
  EXPECT_EQ(Rig.Sent(),
            (Messages{"off 9 38", "prog 5 48", "prog 4 20", "prog 3 30", "on 5 48 127"}));

  // Ending the wait reports synch end, releases the pad, and resumes the timer from step 0,
  // striking drum 35.
  Rig.Engine->SetSynchOn(false);
  EXPECT_FALSE(Rig.Engine->SynchOn());
  EXPECT_TRUE(Rig.Engine->Timer().Enabled());
  EXPECT_EQ(Rig.Events.Take(), Messages{"synch end"});
  EXPECT_EQ(Rig.Sent(), Messages{"off 5 48"});
  EXPECT_EQ(Rig.Step(), Messages{"on 9 35 127"});
  EXPECT_EQ(Rig.Events.Take(), Messages{"beat 0"});

  // Stopping while waiting ends the wait too.
  Rig.Engine->SetSynchOn(true);
  // Stopping while waiting clears SynchOn as well.
  Rig.Engine->SetStart(false);
  EXPECT_FALSE(Rig.Engine->SynchOn());
  EXPECT_FALSE(Rig.Engine->Timer().Enabled());
}

struct TPadCase {
  int Program;
  int ChordLevel;
  bool Started;
  Messages NewRoot;  // what setting root 53 sends
};

class AutoAccompPadThreads : public ::testing::TestWithParam<TPadCase> {};

// Root 53 reports chord F. Pad programs 48 and 52 release note 48 and strike 53 at their level's
// velocity. Program 49, or a stopped engine, sends nothing.
TEST_P(AutoAccompPadThreads, NewRootSustainsOnPadPrograms) {
  const TPadCase& Case = GetParam();
  TEngineRig Rig;
  Rig.Engine->SetTempo(kNoTickTempo);
  Rig.Engine->LoadStyle(PlayingStyle(Case.Program, Case.ChordLevel));
  if (Case.Started) Rig.Engine->SetStart(true);
  Rig.Sent();
  Rig.Events.Take();

  Rig.Engine->SetCurrChordRoot(53);
  EXPECT_EQ(Rig.Sent(), Case.NewRoot);
  EXPECT_EQ(Rig.Events.Take(), Messages{"chord F"});
  Rig.Engine->SetStart(false);
  EXPECT_TRUE(Rig.AllSlotsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Programs, AutoAccompPadThreads,
                         ::testing::Values(TPadCase{48, 9, true, {"off 5 48", "on 5 53 127"}},
                                           TPadCase{52, 4, true, {"off 5 48", "on 5 53 56"}},
                                           TPadCase{49, 9, true, {}}, TPadCase{48, 9, false, {}}));

// Destroying the engine while it plays reports beat -1 and empties the slots, as a stop does.
TEST_F(AutoAccompStateThreads, DestroyWhilePlayingStopsAndSilences) {
  Rig.Engine->SetStart(true);
  Rig.Step();
  Rig.Events.Take();
  Rig.Engine.reset();
  EXPECT_EQ(Rig.Events.Take(), Messages{"beat -1"});
  EXPECT_TRUE(Rig.AllSlotsEmpty());
}

}  // namespace
