// Which drum styles count as unsaved, without a window: what showing a drum
// style rewrites does not count, what the user changes does, and a save
// makes a slot (or, creating the file, every slot) saved.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/ComparableDrumStyle.h"
#include "app/SaveQuestion.h"
#include "app/UnsavedDrumStyles.h"
#include "engine/TestPlayStyle.h"
#include "styles/DrumStyleFile.h"
#include "styles/PatternText.h"
#include "styles/Presets.h"

namespace {

namespace fs = std::filesystem;

// 4/4, one bar, two tracks on; Stop equal to Play.
TDrumStyleType Plain() {
  // Value-initialised, so every field not set below starts at zero, among them TwoBars and the
  // name's bytes past "Plain".
  TDrumStyleType d{};
  d.Name.AssignUtf8("Plain");
  d.Beats = 4;
  for (int t = 0; t < kDrumTrackCount; ++t) {
    // The whole track is replaced from the pattern text, so Enabled, Note and Volume must be set
    // after it. Only track 0 plays, on steps 0, 4, 8 and 12.
    d.Tracks[t] = PatternTextToSteps(t == 0 ? "X--- X--- X--- X---" : "---- ---- ---- ----");
    d.Tracks[t].Enabled = t < 2 ? 1 : 0;
    // One note per track, counting up from 36: track 0 is 36, track 5 is 41.
    d.Tracks[t].Note = static_cast<std::int8_t>(36 + t);
    d.Tracks[t].Volume = 5;
  }
  return d;
}

// Every slot holds the same record, so a test can change single slots and expect exactly those to
// be reported.
std::unique_ptr<TDrumStyleBankType> BankOf(const TDrumStyleType& d) {
  auto bank = std::make_unique<TDrumStyleBankType>();
  bank->FileHeader.Assign(kDrumStyleFileSignature);
  for (TDrumStyleType& slot : bank->DrumStyles) slot = d;
  return bank;
}

// One row of the parameterised test: a label, a change made to a copy of Plain(), and whether the
// result must count as unsaved.
struct TChangeCase {
  const char* Name;
  std::function<void(TDrumStyleType&)> Change;
  bool Unsaved;
};

// Lets gtest name a failing row by its label rather than print the struct's bytes.
void PrintTo(const TChangeCase& c, std::ostream* os) { *os << c.Name; }

class UnsavedDrumStylesChangeTest : public ::testing::TestWithParam<TChangeCase> {};

TEST_P(UnsavedDrumStylesChangeTest, CountsOnlyWhatTheWindowShowsDifferently) {
  const TDrumStyleType saved = Plain();
  // The tracker takes the bank as saved when it is built; slot 7 is arbitrary, since every slot
  // holds Plain().
  TUnsavedDrumStyles unsaved(*BankOf(saved));
  TDrumStyleType d = saved;
  GetParam().Change(d);
  EXPECT_EQ(unsaved.Unsaved(7, d), GetParam().Unsaved);
  // Asked again with the same record, the answer stays; the saved one is not unsaved.
  EXPECT_EQ(unsaved.Unsaved(7, d), GetParam().Unsaved);
  // Asking about another record in between does not change what slot 7 counts as saved.
  EXPECT_FALSE(unsaved.Unsaved(7, saved));
  // Shown and read back, a record is the same drum style as before.
  EXPECT_TRUE(SameBytes(ComparableDrumStyle(DrumStyleAsEdited(d)), ComparableDrumStyle(d)));
  // Making a record comparable a second time changes nothing more.
  EXPECT_TRUE(SameBytes(ComparableDrumStyle(ComparableDrumStyle(d)), ComparableDrumStyle(d)));
}

// The first six rows touch only what the window rewrites when it shows a style, such as a Play
// flag of 2 on track 1, so they count as saved. The rest change something the controls show.
INSTANTIATE_TEST_SUITE_P(
    Changes, UnsavedDrumStylesChangeTest,
    ::testing::Values(
        // What showing rewrites.
        TChangeCase{"StopWithoutPlay", [](TDrumStyleType& d) { d.Tracks[0].Stop[1] = 1; }, false},
        TChangeCase{"StopsCleared", [](TDrumStyleType& d) { std::memset(d.Tracks[0].Stop, 0, 32); },
                    false},
        TChangeCase{"StepBeyondThePattern", [](TDrumStyleType& d) { d.Tracks[0].Play[20] = 1; },
                    false},
        TChangeCase{"PlayFlagTwo", [](TDrumStyleType& d) { d.Tracks[1].Play[3] = 2; }, false},
        TChangeCase{"EnabledSeven", [](TDrumStyleType& d) { d.Tracks[0].Enabled = 7; }, false},
        TChangeCase{"BytesAfterTheName", [](TDrumStyleType& d) { d.Name.Chars[30] = 'q'; }, false},
        // What the user changes.
        TChangeCase{"Step",
                    [](TDrumStyleType& d) { d.Tracks[0].Play[1] = d.Tracks[0].Stop[1] = 1; }, true},
        TChangeCase{"Switch", [](TDrumStyleType& d) { d.Tracks[5].Enabled = 1; }, true},
        TChangeCase{"Volume", [](TDrumStyleType& d) { d.Tracks[0].Volume = 9; }, true},
        TChangeCase{"Drum", [](TDrumStyleType& d) { d.Tracks[0].Note = 50; }, true},
        TChangeCase{"Name", [](TDrumStyleType& d) { d.Name.AssignUtf8("摇滚"); }, true},
        TChangeCase{"TimeSignature", [](TDrumStyleType& d) { d.Beats = 3; }, true},
        TChangeCase{"TwoBars", [](TDrumStyleType& d) { d.TwoBars = 1; }, true},
        TChangeCase{"NoTimeSignature", [](TDrumStyleType& d) { d.Beats = 0; }, true}),
    [](const ::testing::TestParamInfo<TChangeCase>& info) { return std::string(info.param.Name); });

// Records the window cannot show as they are: what showing makes of them is
// the same drum style.
TEST(UnsavedDrumStylesTest, OddRecordsOnDiskAreNotUnsavedOnceShown) {
  // Values the controls cannot hold as stored: a volume of 12, note 90 and a TwoBars byte of 3.
  TDrumStyleType odd = Plain();
  odd.Tracks[1].Volume = 12;
  odd.Tracks[2].Note = 90;
  odd.TwoBars = 3;
  TDrumStyleType fiveBeats = Plain();
  fiveBeats.Beats = 5;
  // The third record is the percussion part of the first preset style.
  for (const TDrumStyleType& d : {odd, fiveBeats, PresetStyles()[0].Main.Percuss}) {
    TUnsavedDrumStyles unsaved(*BankOf(d));
    // The bank holds the raw record, yet its shown form is not unsaved, because the comparison
    // goes by what showing makes of both.
    EXPECT_FALSE(unsaved.Unsaved(0, DrumStyleAsEdited(d)));
    // A style without time signature shows no steps: changing them changes nothing.
    TDrumStyleType hidden = DrumStyleAsEdited(d);
    // Play and Stop are flipped together, as the "Step" row does, so this is a real step change.
    const std::uint8_t flipped = hidden.Tracks[4].Play[0] == 1 ? 0 : 1;
    hidden.Tracks[4].Play[0] = hidden.Tracks[4].Stop[0] = flipped;
    EXPECT_EQ(unsaved.Unsaved(0, hidden), hidden.Beats != 0);
  }
}

// With -1 no slot is shown, and the answer lists the changed slots in ascending order: 3 and 70.
TEST(UnsavedDrumStylesTest, ShownSlotStandsForItsBankSlot) {
  auto bank = BankOf(Plain());
  TUnsavedDrumStyles unsaved(*bank);
  bank->DrumStyles[3].Tracks[0].Volume = 1;
  bank->DrumStyles[70].Beats = 2;
  TDrumStyleType shown = Plain();
  EXPECT_EQ(unsaved.Slots(*bank, -1, shown), (std::vector<int>{3, 70}));
  // The controls hold slot 3 as saved: only slot 70 differs.
  EXPECT_EQ(unsaved.Slots(*bank, 3, shown), (std::vector<int>{70}));
  // Slot 10 is unchanged in the bank, but the renamed record shown in its place makes it count.
  shown.Name.AssignUtf8("Edited");
  EXPECT_EQ(unsaved.Slots(*bank, 10, shown), (std::vector<int>{3, 10, 70}));
}

class UnsavedDrumStylesSaveTest : public ::testing::Test {
 protected:
  fs::path Folder() const { return fs::path(Dir.path().toStdString()); }
  fs::path File() const { return Folder() / kDrumStylesFileName; }
  QTemporaryDir Dir;
};

TEST_F(UnsavedDrumStylesSaveTest, SaveIntoAFileSavesOneSlot) {
  auto bank = BankOf(Plain());
  // The file exists before the tracker is built, so the later Save writes into it rather than
  // creating it.
  ASSERT_TRUE(SaveAllDrumStyles(*bank, Folder()));
  TUnsavedDrumStyles unsaved(*bank);
  bank->DrumStyles[2].Beats = 3;
  bank->DrumStyles[9].Beats = 2;
  const TSaveResult result = unsaved.Save(*bank, 9, Folder());
  ASSERT_TRUE(result) << result.Reason;
  // Only slot 9 became saved; slot 2 was changed too and is still reported.
  EXPECT_EQ(unsaved.Slots(*bank, -1, Plain()), std::vector<int>{2});
}

TEST_F(UnsavedDrumStylesSaveTest, FirstSaveWritesAndSavesEverySlot) {
  auto bank = BankOf(Plain());
  TUnsavedDrumStyles unsaved(*bank);
  bank->DrumStyles[2].Beats = 3;
  bank->DrumStyles[9].Beats = 2;
  ASSERT_FALSE(fs::exists(File()));
  // No file yet: this Save creates it, and every slot is taken as saved, including slot 2, which
  // was not the one asked for.
  ASSERT_TRUE(unsaved.Save(*bank, 9, Folder()));
  EXPECT_TRUE(unsaved.Slots(*bank, -1, Plain()).empty());
  // The whole bank is written as one record, so the file's size is exactly that of the bank type.
  EXPECT_EQ(fs::file_size(File()), sizeof(TDrumStyleBankType));
}

TEST_F(UnsavedDrumStylesSaveTest, FailedSaveLeavesTheSlotUnsaved) {
  auto bank = BankOf(Plain());
  TUnsavedDrumStyles unsaved(*bank);
  bank->DrumStyles[9].Beats = 2;
  // A directory where the file should be makes the write fail.
  fs::create_directory(File());
  const TSaveResult result = unsaved.Save(*bank, 9, Folder());
  EXPECT_FALSE(result);
  EXPECT_EQ(result.File, File());
  EXPECT_FALSE(result.Reason.empty());
  EXPECT_EQ(unsaved.Slots(*bank, -1, Plain()), std::vector<int>{9});
  // kDrumStyleCount is one past the last slot, so this Save must fail as well.
  EXPECT_FALSE(unsaved.Save(*bank, kDrumStyleCount, Folder()));
}

TEST(SaveQuestionTest, NamesTheDrumStylesAndCountsTheRest) {
  QStringList items;
  // Fifteen entries: the text lists the first twelve by name and counts the remaining three.
  for (int k = 1; k <= 15; ++k) items << QStringLiteral("%1: Style").arg(k);
  const QString few = SaveQuestionText(items.mid(0, 2));
  EXPECT_TRUE(few.contains(QStringLiteral("\n1: Style\n2: Style\n"))) << few.toStdString();
  EXPECT_FALSE(few.contains(QStringLiteral("另有")));
  const QString many = SaveQuestionText(items);
  EXPECT_TRUE(many.contains(QStringLiteral("\n12: Style\n"))) << many.toStdString();
  EXPECT_FALSE(many.contains(QStringLiteral("13: Style")));
  EXPECT_TRUE(many.contains(QStringLiteral("另有3个鼓点"))) << many.toStdString();
}

}  // namespace
