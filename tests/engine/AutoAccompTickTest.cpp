// The step sequencer, stepped by hand with the timer stopped: the exact
// messages of each step, the beat events and the counters' wrapping.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "EngineTestSupport.h"

namespace {

using namespace engine_test;
using Messages = std::vector<std::string>;

// Each test gets a fresh TEngineRig. Rig.Step() advances the stopped sequencer by one step and
// returns the short messages it sent, as text such as "on 9 35 127".
class AutoAccompTick : public ::testing::Test {
 protected:
  // Loads the style, then discards what the load sent and raised. This way the first Step of a
  // test returns only that step's own messages and beat events. The draining has to follow
  // LoadStyle.
  void Load(const TAccompStyleType& Style) {
    Rig.Engine->LoadStyle(Style);
    Rig.Sent();
    Rig.Events.Take();
  }

  TEngineRig Rig;
};

// Four steps make a beat, so a one-bar 4/4 section is 16 steps. The first pattern row strikes and
// the second stops.
TEST_F(AutoAccompTick, OneBarMainBeatsAndRepeatsWithoutSilence) {
  TAccompStyleType Style = MakeStyle(4);
  SetPercussion(Style.Main, 4, false, 9);
  SetTrack(Style.Main.Percuss, 0, 35, 9, "x...x...x...x...", "x...x...x...x...");
  // Rings until its next Stop, across the section's repeat.
  SetTrack(Style.Main.Percuss, 1, 49, 9, "..............x.", "");
  Load(Style);

  std::vector<Messages> Steps;
  // 21 steps cover the whole bar and five more, so steps 16 to 20 repeat steps 0 to 4.
  for (int i = 0; i < 21; ++i) Steps.push_back(Rig.Step());

  for (int i = 0; i < 21; ++i) {
    // On every fourth step the kick is first stopped, then struck again. At step 14 the cymbal is
    // only struck, because its stop row is empty.
    const int Step = i % 16;
    Messages Expected;
    if (Step % 4 == 0) Expected = {"off 9 35", "on 9 35 127"};
    if (Step == 14) Expected = {"on 9 49 127"};
    EXPECT_EQ(Steps[i], Expected) << "tick " << i;
  }
  // One beat event for every four steps: steps 0,4,8,12,16,20 give six events.
  EXPECT_EQ(Rig.Events.Take(),
            (Messages{"beat 0", "beat 1", "beat 2", "beat 3", "beat 0", "beat 1"}));
  // Nothing silenced the cymbal at the repeat.
  EXPECT_EQ(Rig.Midi->ChannelNotes(PercussChannel)[1], 49);
}

// Messages come out in track order, 0 then 3. Where both rows of a track mark a step, the off
// comes before the on. Track 5 marks steps but is disabled, so it sends nothing.
TEST_F(AutoAccompTick, TracksInOrderEachNoteOffBeforeItsNoteOn) {
  TAccompStyleType Style = MakeStyle(4);
  SetPercussion(Style.Main, 4, false, 9);
  SetTrack(Style.Main.Percuss, 0, 35, 9, "x.x", "x.x");
  SetTrack(Style.Main.Percuss, 3, 38, 9, "x", "x.x");
  SetTrack(Style.Main.Percuss, 5, 42, 9, "x.x", "x.x");
  Style.Main.Percuss.Tracks[5].Enabled = 0;
  Load(Style);

  EXPECT_EQ(Rig.Step(), (Messages{"off 9 35", "on 9 35 127", "off 9 38", "on 9 38 127"}));
  EXPECT_EQ(Rig.Step(), Messages{});
  // At step 2 track 0 is marked in both rows, while track 3 is marked only in its stop row, so it
  // only sends an off.
  EXPECT_EQ(Rig.Step(), (Messages{"off 9 35", "on 9 35 127", "off 9 38"}));
}

// A track at level 0 still stops its note on its stop row: step 0 gives an off only, and so does
// step 3. A negative level sends nothing at all here, because its stop row is empty.
TEST_F(AutoAccompTick, TrackAtVolumeZeroStrikesNothingButStillStops) {
  TAccompStyleType Style = MakeStyle(4);
  SetPercussion(Style.Main, 4, false, 9);
  SetTrack(Style.Main.Percuss, 0, 42, 0, "x.x.", "x..x");
  SetTrack(Style.Main.Percuss, 1, 44, -3, "x", "");  // a file may hold anything
  Load(Style);

  EXPECT_EQ(Rig.Step(), Messages{"off 9 42"});
  EXPECT_EQ(Rig.Step(), Messages{});
  EXPECT_EQ(Rig.Step(), Messages{});
  EXPECT_EQ(Rig.Step(), Messages{"off 9 42"});
}

// A named setup applied to the style and the engine before loading, and the messages the first
// step must send.
struct TVelocityCase {
  const char* Name;
  std::function<void(TAccompStyleType&, TAutoAccomp&)> Setup;
  Messages FirstStep;
};

class AutoAccompVelocity : public AutoAccompTick,
                           public ::testing::WithParamInterface<TVelocityCase> {};

// Setup runs before Load, so the engine part levels it sets must survive LoadStyle.
TEST_P(AutoAccompVelocity, FirstStepMessages) {
  TAccompStyleType Style = MakeStyle(4);
  GetParam().Setup(Style, *Rig.Engine);
  Load(Style);
  EXPECT_EQ(Rig.Step(), GetParam().FirstStep);
}

// Level is the section's percussion level and TrackLevel that of track 0, which strikes only at
// step 0.
void Drum(TAccompStyleType& Style, int Level, int TrackLevel) {
  SetPercussion(Style.Main, 4, false, Level);
  SetTrack(Style.Main.Percuss, 0, 36, TrackLevel, "x", "");
}

// A one-beat chord pattern on program 0 that plays code 0, the root, at its first step.
void ChordAtRoot(TAccompStyleType& Style, int Level) {
  SetChord(Style.Main, 1, 0, Level);
  SetCodes(Style.Main.Chord.Steps, {0});
}

// Voice 1 holds, so only voice 0 sounds the root.
void ArpeggioAtRoot(TAccompStyleType& Style, int Level) {
  SetArpeggio(Style.Main, 1, 0, Level);
  SetCodes(Style.Main.Arpeggio.Steps[0], {0});
  SetCodes(Style.Main.Arpeggio.Steps[1], {StepHold});
}

// Code -7 is one octave below the root, so root 48 gives 36.
void BassAtRoot(TAccompStyleType& Style, int Level) {
  SetBass(Style.Main, 1, 0, Level);
  SetCodes(Style.Main.Bass.Steps, {-7});
}

// Channels: percussion 9, chord 5, arpeggio 4, bass 3. The velocities are 127 scaled by the level
// out of 9, rounded down: 7 gives 98, 4 gives 56, 5 gives 70. A part level of 0 silences
// percussion and chord, but the arpeggio and the bass still send velocity 0. A part level above
// 127 gives 127.
INSTANTIATE_TEST_SUITE_P(
    Levels, AutoAccompVelocity,
    ::testing::Values(
        TVelocityCase{"PercussionFull", [](auto& S, auto&) { Drum(S, 9, 9); }, {"on 9 36 127"}},
        TVelocityCase{"PercussionTrack7", [](auto& S, auto&) { Drum(S, 9, 7); }, {"on 9 36 98"}},
        TVelocityCase{"PercussionHalfPartLevel",
                      [](auto& S, auto& E) {
                        Drum(S, 9, 9);
                        E.SetAPercussVolume(64);
                      },
                      {"on 9 36 64"}},
        TVelocityCase{"PercussionPartLevelZero",
                      [](auto& S, auto& E) {
                        Drum(S, 9, 9);
                        E.SetAPercussVolume(0);
                      },
                      {}},
        TVelocityCase{"PercussionSectionLevelNegative", [](auto& S, auto&) { Drum(S, -9, 9); }, {}},
        TVelocityCase{"Chord4",
                      [](auto& S, auto&) { ChordAtRoot(S, 4); },
                      {"on 5 48 56", "on 5 52 56", "on 5 55 56"}},
        TVelocityCase{"Chord5",
                      [](auto& S, auto&) { ChordAtRoot(S, 5); },
                      {"on 5 48 70", "on 5 52 70", "on 5 55 70"}},
        TVelocityCase{"ChordPartLevelZero",
                      [](auto& S, auto& E) {
                        ChordAtRoot(S, 9);
                        E.SetAChordVolume(0);
                      },
                      {}},
        TVelocityCase{"ChordPartLevelAbove127",
                      [](auto& S, auto& E) {
                        ChordAtRoot(S, 9);
                        E.SetAChordVolume(1000000000);
                      },
                      {"on 5 48 127", "on 5 52 127", "on 5 55 127"}},
        TVelocityCase{"Arpeggio7", [](auto& S, auto&) { ArpeggioAtRoot(S, 7); }, {"on 4 48 98"}},
        TVelocityCase{"ArpeggioPartLevelZeroStillSends",
                      [](auto& S, auto& E) {
                        ArpeggioAtRoot(S, 7);
                        E.SetAArpeggioVolume(0);
                      },
                      {"on 4 48 0"}},
        TVelocityCase{"ArpeggioNegativePartLevelSendsNothing",
                      [](auto& S, auto& E) {
                        ArpeggioAtRoot(S, 7);
                        E.SetAArpeggioVolume(-5);
                      },
                      {}},
        TVelocityCase{"BassFull", [](auto& S, auto&) { BassAtRoot(S, 9); }, {"on 3 36 127"}},
        TVelocityCase{"BassPartLevelZeroStillSends",
                      [](auto& S, auto& E) {
                        BassAtRoot(S, 9);
                        E.SetABassVolume(0);
                      },
                      {"on 3 36 0"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Two beats make 8 steps. Code -128 has no note and code -127 gives no note, so each only
// silences. A hold right after a silence sends nothing. Step 0 sends no offs because nothing
// sounds yet.
TEST_F(AutoAccompTick, ChordHoldRestStrikeAndNoNote) {
  TAccompStyleType Style = MakeStyle(4);
  SetChord(Style.Main, 2, 0, 9);
  SetCodes(Style.Main.Chord.Steps, {0, StepHold, StepRest, 4, -128, StepHold, 1, -127});
  Load(Style);

  EXPECT_EQ(Rig.Step(), (Messages{"on 5 48 127", "on 5 52 127", "on 5 55 127"}));
  EXPECT_EQ(Rig.Step(), Messages{});
  EXPECT_EQ(Rig.Step(), (Messages{"off 5 48", "off 5 52", "off 5 55"}));
  // Code 4 from root 48 is G: G major on 55.
  EXPECT_EQ(Rig.Step(), (Messages{"on 5 55 127", "on 5 59 127", "on 5 62 127"}));
  // A code without a note only silences.
  EXPECT_EQ(Rig.Step(), (Messages{"off 5 55", "off 5 59", "off 5 62"}));
  EXPECT_EQ(Rig.Step(), Messages{});
  // Code 1 is D: D minor.
  EXPECT_EQ(Rig.Step(), (Messages{"on 5 50 127", "on 5 53 127", "on 5 57 127"}));
  EXPECT_EQ(Rig.Step(), (Messages{"off 5 50", "off 5 53", "off 5 57"}));
  // The pattern of 8 steps wraps.
  EXPECT_EQ(Rig.Step(), (Messages{"on 5 48 127", "on 5 52 127", "on 5 55 127"}));
}

// In the default style root 49 voices CM7 on 48, so the new root is heard at the next chord step,
// which stops the old notes first.
TEST_F(AutoAccompTick, ChordFollowsRootAndVoicingStyle) {
  TAccompStyleType Style = MakeStyle(4);
  SetChord(Style.Main, 1, 0, 9);
  SetCodes(Style.Main.Chord.Steps, {0, 0, 0});
  Load(Style);
  Rig.Step();

  Rig.Engine->SetCurrChordRoot(49);   // CM7 voiced a semitone below the key
  EXPECT_EQ(Rig.Sent(), Messages{});  // no pad program: nothing until the next chord step
  EXPECT_EQ(Rig.Step(), (Messages{"off 5 48", "off 5 52", "off 5 55", "on 5 48 127", "on 5 52 127",
                                  "on 5 55 127", "on 5 59 127"}));

  // A copy of style 0 with six voices in every row. It applies to root 49 as it stands, giving 49
  // through 66, and not to the white key below.
  TChordStyleNoVolumeType SixVoices = ChordStyleTable[0];
  for (auto& Row : SixVoices.Intervals) Row = {0, 4, 7, 11, 14, 17};
  Rig.Engine->SetTotalChordStyle(SixVoices);
  EXPECT_EQ(Rig.Step(),
            (Messages{"off 5 48", "off 5 52", "off 5 55", "off 5 59", "on 5 49 127", "on 5 53 127",
                      "on 5 56 127", "on 5 60 127", "on 5 63 127", "on 5 66 127"}));
}

// Step 0: both voices hold, so nothing is sent. Step 1: nothing sounds yet, so voice 1 strikes 48
// without an off. Step 2: one off, then both voices. Step 3: voice 1 rests, which silences every
// arpeggio note, the held one too. Step 4: 60 is struck alone.
TEST_F(AutoAccompTick, ArpeggioSilencesOncePerStepBeforeTheFirstVoiceThatIsNotHeld) {
  TAccompStyleType Style = MakeStyle(4);
  SetArpeggio(Style.Main, 1, 0, 9);
  SetCodes(Style.Main.Arpeggio.Steps[0], {StepHold, StepRest, 0, StepHold, 7});
  SetCodes(Style.Main.Arpeggio.Steps[1], {StepHold, 0, 2, StepRest, 100});
  Style.Main.Arpeggio.Beats = 2;
  Load(Style);

  EXPECT_EQ(Rig.Step(), Messages{});
  EXPECT_EQ(Rig.Step(), Messages{"on 4 48 127"});
  EXPECT_EQ(Rig.Step(), (Messages{"off 4 48", "on 4 48 127", "on 4 52 127"}));
  EXPECT_EQ(Rig.Step(), (Messages{"off 4 48", "off 4 52"}));
  // Code 100 gives no note (it would be above 127): voice 0 still sounds.
  EXPECT_EQ(Rig.Step(), Messages{"on 4 60 127"});
}

// In 3/4 the section is 12 steps, while the two-beat bass pattern is 8, so the pattern is cut at 4
// and restarts with the section. Each step stops the previous note before striking the next.
TEST_F(AutoAccompTick, TwoBeatBassInThreeFourRestartsWithTheSection) {
  TAccompStyleType Style = MakeStyle(3);
  SetBass(Style.Main, 2, 0, 9);
  SetCodes(Style.Main.Bass.Steps, {0, 1, 2, 3, 4, 5, 6, 7});
  Load(Style);

  // The codes 0..7 from root 48 walk the C major scale.
  const int Scale[8] = {48, 50, 52, 53, 55, 57, 59, 60};
  // Section of 12 steps: bass steps 0-7, then 0-3, then 0 again with the section.
  const int Expected[] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 0,
                          1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 0};
  int Previous = -1;
  for (int i = 0; i < static_cast<int>(std::size(Expected)); ++i) {
    const int Note = Scale[Expected[i]];
    Messages Want;
    if (Previous >= 0) Want.push_back("off 3 " + std::to_string(Previous));
    Want.push_back("on 3 " + std::to_string(Note) + " 127");
    EXPECT_EQ(Rig.Step(), Want) << "tick " << i;
    Previous = Note;
  }
  // 25 steps give beats at 0,4,...,24, counting 0,1,2 per bar.
  EXPECT_EQ(Rig.Events.Take(),
            (Messages{"beat 0", "beat 1", "beat 2", "beat 0", "beat 1", "beat 2", "beat 0"}));
}

// The pattern claims two bars (32 steps), but the section has one bar (16 steps), so only step 0
// is ever reached: four sections over 64 steps give four single-message strikes.
TEST_F(AutoAccompTick, TwoBarPatternInOneBarSectionNeverReachesItsSecondBar) {
  TAccompStyleType Style = MakeStyle(4);
  SetPercussion(Style.Main, 4, true, 9);
  SetTrack(Style.Main.Percuss, 0, 35, 9, "x...............xxxxxxxxxxxxxxxx", "");
  Load(Style);
  int Strikes = 0;
  for (int i = 0; i < 64; ++i) Strikes += static_cast<int>(Rig.Step().size());
  EXPECT_EQ(Strikes, 4);
}

// Main uses programs 10/20/30 and the fill-in 11/21/31, each at level 0, so only their program
// changes show. The fill-in is two bars of 4 beats: 32 steps.
TEST_F(AutoAccompTick, TwoBarFillInReturnsToMainAfterThirtyTwoSteps) {
  TAccompStyleType Style = MakeStyle(4);
  SetPercussion(Style.Main, 4, false, 9);
  SetTrack(Style.Main.Percuss, 0, 35, 9, "x...x...x...x...", "");
  SetChord(Style.Main, 0, 10, 0);
  SetArpeggio(Style.Main, 0, 20, 0);
  SetBass(Style.Main, 0, 30, 0);
  Style.FillIn1.TwoBars = 1;
  SetPercussion(Style.FillIn1, 4, true, 9);
  SetTrack(Style.FillIn1.Percuss, 0, 38, 9, "x...x...x...x...x...x...x...x...",
           "x...x...x...x...x...x...x...x...");
  SetChord(Style.FillIn1, 0, 11, 0);
  SetArpeggio(Style.FillIn1, 0, 21, 0);
  SetBass(Style.FillIn1, 0, 31, 0);
  Load(Style);

  EXPECT_EQ(Rig.Step(), Messages{"on 9 35 127"});
  // Leaves main at step 2, so the fill-in starts in the middle of the bar.
  Rig.Step();
  Rig.Events.Take();
  Rig.Engine->SetFillInState(fsFillIn1);
  // Entering the fill-in raises one fill-in end event at once.
  EXPECT_EQ(Rig.Events.Take(), Messages{"fill-in end"});
  // The sounding kick is stopped, and the fill-in programs follow in chord, arpeggio, bass order.
  EXPECT_EQ(Rig.Sent(), (Messages{"off 9 35", "prog 5 11", "prog 4 21", "prog 3 31"}));

  // ASSERT stops at the first step that differs, instead of reporting every later one.
  for (int Step = 0; Step < 31; ++Step) {
    const Messages Want = Step % 4 == 0 ? Messages{"off 9 38", "on 9 38 127"} : Messages{};
    ASSERT_EQ(Rig.Step(), Want) << "fill-in step " << Step;
  }
  EXPECT_EQ(Rig.Engine->FillInState(), fsFillIn1);
  // Step 31 plays nothing of its own, then hands back to the main section.
  EXPECT_EQ(Rig.Step(), (Messages{"off 9 38", "prog 5 10", "prog 4 20", "prog 3 30"}));
  EXPECT_EQ(Rig.Engine->FillInState(), fsNoFillIn);
  EXPECT_EQ(Rig.Events.Take(), (Messages{"beat 0", "beat 1", "beat 2", "beat 3", "beat 4", "beat 5",
                                         "beat 6", "beat 7", "fill-in end"}));
  // Main restarts at its step 0 with beat 0.
  EXPECT_EQ(Rig.Step(), Messages{"on 9 35 127"});
  EXPECT_EQ(Rig.Events.Take(), Messages{"beat 0"});
}

// Every message of a step, a fill-in's hand-back included, is due at the
// time the step was given, a load's at the load's; without one, when sent.
TEST_F(AutoAccompTick, MessagesAreDueWhenTheirStepOrLoadWas) {
  // Main and fill-in are the same one-beat section, so the fill-in ends after four steps. The
  // programs 48/46/33 show up both at the load and at the hand-back.
  TAccompStyleType Style = MakeStyle(1);
  for (TAccompSectionType* Section : {&Style.Main, &Style.FillIn1}) {
    SetPercussion(*Section, 1, false, 9);
    SetTrack(Section->Percuss, 0, 35, 9, "x.x.", "x...");
    SetChord(*Section, 1, 48, 6);
    SetCodes(Section->Chord.Steps, {0, StepHold, 4, StepRest});
    SetArpeggio(*Section, 1, 46, 7);
    SetCodes(Section->Arpeggio.Steps[0], {0, 2, 4, 7});
    SetBass(*Section, 1, 33, 9);
    SetCodes(Section->Bass.Steps, {-7, StepHold, -3, StepRest});
  }
  // What was sent since the last call, and when each message was due.
  auto Take = [this] {
    std::vector<std::pair<std::string, TMidiTime>> Taken;
    for (const TRecordedMessage& M : Rig.Device.Log())
      if (M.Kind == TRecordedMessage::rkShort) Taken.emplace_back(MessageText(M.Word), M.Due);
    Rig.Device.ClearLog();
    return Taken;
  };
  // Step times are all an hour ahead, so a due time taken from the clock could never match one.
  const TMidiTime Start = TMidiClock::now() + std::chrono::hours(1);  // unmistakably not now
  const auto StepDue = [Start](int Step) { return Start + Step * std::chrono::milliseconds(62); };

  Rig.Engine->LoadStyle(Style, Start);
  EXPECT_EQ(Take(), (std::vector<std::pair<std::string, TMidiTime>>{
                        {"prog 5 48", Start}, {"prog 4 46", Start}, {"prog 3 33", Start}}));
  // The messages of entering the fill-in are discarded; only ticks are checked.
  Rig.Engine->SetFillInState(fsFillIn1);
  Take();
  Messages HandBack;
  // Numbering starts at 1, so no step's due time equals Start, the load's.
  for (int Step = 1; Step <= 4; ++Step) {
    Rig.Engine->Tick(StepDue(Step));
    const auto Sent = Take();
    ASSERT_FALSE(Sent.empty()) << "step " << Step;
    for (const auto& [Text, Due] : Sent) {
      EXPECT_EQ(Due, StepDue(Step)) << "step " << Step << ": " << Text;
      // rfind with position 0 tests for the prefix "prog".
      if (Step == 4 && Text.rfind("prog", 0) == 0) HandBack.push_back(Text);
    }
  }
  EXPECT_EQ(Rig.Engine->FillInState(), fsNoFillIn);
  EXPECT_EQ(HandBack, (Messages{"prog 5 48", "prog 4 46", "prog 3 33"}));

  // A Tick with no time stamps its messages between the two clock readings.
  const TMidiTime Before = TMidiClock::now();
  Rig.Engine->Tick();
  const auto Sent = Take();
  ASSERT_FALSE(Sent.empty());
  for (const auto& [Text, Due] : Sent) {
    EXPECT_GE(Due, Before) << Text;
    EXPECT_LE(Due, TMidiClock::now()) << Text;
  }
}

// The step event names the pattern's step each tick played, with the tick's
// due time, wrapping with the pattern; a part that does not play names none.
TEST_F(AutoAccompTick, PercussionStepEventFollowsThePatternWithItsDueTime) {
  // In 3/4 both the 3-beat pattern and the section are 12 steps, so the reported step goes 0..11,
  // then 0 and 1.
  TAccompStyleType Style = MakeStyle(3);
  SetPercussion(Style.Main, 3, false, 9);
  SetTrack(Style.Main.Percuss, 0, 35, 9, "x...", "");
  Load(Style);
  std::vector<std::pair<int, TMidiTime>> Steps;
  Rig.Engine->OnPercussStepEvent = [&Steps](TAutoAccomp*, int Step, TMidiTime Due) {
    Steps.emplace_back(Step, Due);
  };
  const TMidiTime Start = TMidiClock::now() + std::chrono::hours(1);
  for (int i = 0; i < 14; ++i) Rig.Engine->Tick(Start + i * std::chrono::milliseconds(125));
  ASSERT_EQ(Steps.size(), 14u);
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(Steps[i].first, i % 12) << "tick " << i;
    EXPECT_EQ(Steps[i].second, Start + i * std::chrono::milliseconds(125)) << "tick " << i;
  }

  Steps.clear();
  // Percussion level 0 silences the part, so the callback, which is kept across loads, must not be
  // called.
  SetPercussion(Style.Main, 3, false, 0);
  Load(Style);
  Rig.Engine->Tick(Start);
  EXPECT_TRUE(Steps.empty());
}

// Main is two bars of 2 beats. The fill-in, not two bars, lasts one bar of 2 beats, 8 steps, and
// then hands back.
TEST_F(AutoAccompTick, FillInLengthIsItsOwnNotTheMainSections) {
  TAccompStyleType Style = MakeStyle(2);
  Style.Main.TwoBars = 1;
  SetPercussion(Style.Main, 2, true, 9);
  SetPercussion(Style.FillIn2, 1, false, 9);
  SetTrack(Style.FillIn2.Percuss, 0, 40, 9, "x", "");
  Load(Style);
  Rig.Engine->SetFillInState(fsFillIn2);
  // Drops the event raised on entering the fill-in.
  Rig.Events.Take();
  for (int i = 0; i < 8; ++i) Rig.Step();
  EXPECT_EQ(Rig.Events.Take(), (Messages{"beat 0", "beat 1", "fill-in end"}));
  EXPECT_EQ(Rig.Engine->FillInState(), fsNoFillIn);
}

// With no output, ticks neither send messages nor advance: once the output is back, nothing is
// sent until a step, and that step is step 0 with beat 0.
TEST_F(AutoAccompTick, WithoutOutputNothingMovesUntilOneIsSet) {
  TAccompStyleType Style = MakeStyle(4);
  SetPercussion(Style.Main, 4, false, 9);
  SetTrack(Style.Main.Percuss, 0, 35, 9, "x.x", "");
  Load(Style);
  Rig.Engine->SetMidiOutput(nullptr);
  for (int i = 0; i < 3; ++i) Rig.Engine->Tick();
  EXPECT_EQ(Rig.Events.Take(), Messages{});

  Rig.Engine->SetMidiOutput(Rig.Midi.get());
  EXPECT_EQ(Rig.Sent(), Messages{});
  EXPECT_EQ(Rig.Step(), Messages{"on 9 35 127"});
  EXPECT_EQ(Rig.Events.Take(), Messages{"beat 0"});
}

// Zero beats per bar: whatever the patterns hold, no step plays and no beat is raised.
TEST_F(AutoAccompTick, EmptyStylePlaysNothingWhateverItsSectionsHold) {
  TAccompStyleType Style = MakeStyle(0);
  SetPercussion(Style.Main, 4, false, 9);
  SetTrack(Style.Main.Percuss, 0, 35, 9, "xxxx", "");
  SetBass(Style.Main, 1, 0, 9);
  SetCodes(Style.Main.Bass.Steps, {0, 0, 0, 0});
  Load(Style);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Rig.Step(), Messages{});
  EXPECT_EQ(Rig.Events.Take(), Messages{});
}

// What a style file may claim: the tick clamps every pattern to 32 steps and
// treats a negative length as silence.
TEST_F(AutoAccompTick, OversizedPatternsWrapAtThirtyTwoSteps) {
  // Eight beats over two bars make a 64-step section. The percussion (127 beats) and the bass (100
  // beats) both wrap at 32, so each sounds at steps 31, 63 and 95.
  TAccompStyleType Style = MakeStyle(8);
  Style.Main.TwoBars = 1;  // claims 64 steps
  SetPercussion(Style.Main, 127, true, 9);
  SetTrack(Style.Main.Percuss, 0, 35, 9, "...............................x", "");
  SetBass(Style.Main, 100, 0, 9);
  Style.Main.Bass.TwoBars = 1;
  for (auto& Code : Style.Main.Bass.Steps) Code = StepHold;
  Style.Main.Bass.Steps[31] = 0;
  Load(Style);

  // Drum strikes are recorded as positive step numbers and bass strikes as negative, so both fit
  // in one ordered list.
  std::vector<int> Strikes;
  for (int i = 0; i < 96; ++i) {
    const Messages Sent = Rig.Step();
    if (std::find(Sent.begin(), Sent.end(), "on 9 35 127") != Sent.end()) Strikes.push_back(i);
    if (std::find(Sent.begin(), Sent.end(), "on 3 48 127") != Sent.end()) Strikes.push_back(-i);
  }
  EXPECT_EQ(Strikes, (std::vector<int>{31, -31, 63, -63, 95, -95}));
  // The section is not clamped: two bars of 8 beats are 64 steps, beats 0 to 15.
  const Messages Events = Rig.Events.Take();
  ASSERT_EQ(Events.size(), 24u);
  EXPECT_EQ(Events[8], "beat 8");
  EXPECT_EQ(Events[15], "beat 15");
  EXPECT_EQ(Events[16], "beat 0");
}

// A style file may hold bars of more than four beats: the section counts all
// of them while each pattern wraps inside its 32 steps.
TEST_F(AutoAccompTick, SixFourTwoBarSectionPlaysFortyEightSteps) {
  // Six beats over two bars make 48 steps, and the 12-step pattern strikes four times per section.
  TAccompStyleType Style = MakeStyle(6);
  Style.Main.TwoBars = 1;
  SetPercussion(Style.Main, 3, false, 9);  // a 12-step pattern
  SetTrack(Style.Main.Percuss, 0, 35, 9, "x", "");
  Style.FillIn1.TwoBars = 1;
  SetPercussion(Style.FillIn1, 6, true, 9);  // claims 48, wraps at 32
  SetTrack(Style.FillIn1.Percuss, 0, 38, 9, "x", "");
  Load(Style);

  std::vector<int> Strikes;
  for (int i = 0; i < 96; ++i)
    if (!Rig.Step().empty()) Strikes.push_back(i);
  // The pattern restarts with the section at 48, not at a 32-step section.
  EXPECT_EQ(Strikes, (std::vector<int>{0, 12, 24, 36, 48, 60, 72, 84}));
  Messages Beats;
  for (int Beat = 0; Beat < 12; ++Beat) Beats.push_back("beat " + std::to_string(Beat));
  Messages TwoSections = Beats;
  TwoSections.insert(TwoSections.end(), Beats.begin(), Beats.end());
  EXPECT_EQ(Rig.Events.Take(), TwoSections);

  // The fill-in lasts its full 48 steps too.
  Rig.Engine->SetFillInState(fsFillIn1);
  // Drops what entering the fill-in raised and sent.
  Rig.Events.Take();
  Rig.Sent();
  std::vector<int> FillInStrikes;
  int Steps = 0;
  // The 200-step bound keeps a fill-in that never ends from hanging the test.
  while (Rig.Engine->FillInState() == fsFillIn1 && Steps < 200) {
    for (const std::string& Message : Rig.Step())
      if (Message == "on 9 38 127") FillInStrikes.push_back(Steps);
    ++Steps;
  }
  EXPECT_EQ(Steps, 48);
  // The fill-in's pattern wraps at 32, so its step 0 is struck again at 32 before the fill-in ends
  // at 48.
  EXPECT_EQ(FillInStrikes, (std::vector<int>{0, 32}));
  Messages FillInEvents = Beats;
  FillInEvents.push_back("fill-in end");
  EXPECT_EQ(Rig.Events.Take(), FillInEvents);
}

TEST_F(AutoAccompTick, NegativeLengthsAndStrangeCodesNeverCrash) {
  TAccompStyleType Style = MakeStyle(4);
  // A negative beat count silences percussion and chord. The arpeggio and the bass get 8 beats, 32
  // steps, so each pass below runs one full pattern.
  SetPercussion(Style.Main, -4, false, 9);
  SetTrack(Style.Main.Percuss, 0, 35, 9, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "");
  SetChord(Style.Main, -1, 0, 9);
  SetCodes(Style.Main.Chord.Steps, {0, 0, 0, 0});
  SetArpeggio(Style.Main, 8, 0, 9);
  SetBass(Style.Main, 8, 0, 9);
  Load(Style);
  // Every code a signed byte can hold, through the arpeggio and the bass.
  for (int First = -128; First < 128; First += 32) {
    for (int Step = 0; Step < kMaxPatternSteps; ++Step) {
      Style.Main.Arpeggio.Steps[0][Step] = static_cast<std::int8_t>(First + Step);
      // -1 - x is the complement of x, so voice 1 also goes through every value, in reverse order.
      Style.Main.Arpeggio.Steps[1][Step] = static_cast<std::int8_t>(-1 - First - Step);
      Style.Main.Bass.Steps[Step] = static_cast<std::int8_t>(First + Step);
    }
    // Reloading takes in the edited codes and restarts the patterns at step 0.
    Load(Style);
    for (int Step = 0; Step < kMaxPatternSteps; ++Step) {
      for (const std::string& Message : Rig.Step()) {
        // The channel is the number after the first space.
        const int Channel = std::stoi(Message.substr(Message.find(' ') + 1));
        EXPECT_TRUE(Channel == ArpeggioChannel || Channel == BassChannel) << Message;
      }
    }
  }
  // Only notes 0..127 were ever struck, so silencing leaves nothing behind.
  Rig.Engine->LoadStyle(MakeStyle(0));
  EXPECT_TRUE(Rig.AllSlotsEmpty());
}

}  // namespace
