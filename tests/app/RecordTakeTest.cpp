// Recording a take: drums struck on the MIDI input while 录音 is on and a
// test plays are written into the steps the player heard, shown at once and
// played from the next pass without a restart; a take is one undo step; a
// drum without a free row is said once; the metronome clicks on channel 16
// only while a take is recorded. The real engine plays on the recording
// device; a drummer thread strikes at the times the steps are heard.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "app/EditorControls.h"
#include "app/TestPlayer.h"
#include "engine/AutoAccomp.h"
#include "engine/MetronomeClick.h"
#include "styles/VelocityVolume.h"

namespace {

using std::chrono::milliseconds;

constexpr int kPatternSteps = 32;
constexpr int kVelocity = 100;
// How late the output sounds a step: a quarter step or more at 240 BPM.
constexpr milliseconds kLatency(20);

// Two bars of 4/4. Row 0 (note 36) plays every step, so the device's log
// holds each step's due time; row 1 (note 38) is on and empty; row 2 is the
// first row off (with an old step), so a drum no row has (47) takes it; the
// rows after it are off too, with notes 42 to 50.
const TDrumStyleType kTwoBars = MakeDrumStyle(
    "Take", 4, true,
    {"XXXX XXXX XXXX XXXX XXXX XXXX XXXX XXXX", "---- ---- ---- ---- ---- ---- ---- ----",
     "--X- ---- ---- ---- ---- ---- ---- ----"},
    2);

// A drum struck Offset steps after step Step (counted from the test's start)
// is heard.
struct THit {
  int Step;
  int Note;
  double Offset;
};

// The due times of row 0's notes: one per step since the log was cleared.
std::vector<TMidiTime> StepDues(const TRecordingDevice& devices) {
  std::vector<TMidiTime> dues;
  for (const TRecordedMessage& m : devices.Log())
    if (m.Kind == TRecordedMessage::rkShort && m.Status() == 0x99 && m.Data1() == 36)
      dues.push_back(m.Due);
  return dues;
}

// Channel messages of one status (status byte with its channel).
std::vector<TRecordedMessage> WithStatus(const TRecordingDevice& devices, std::uint8_t status) {
  std::vector<TRecordedMessage> found;
  for (const TRecordedMessage& m : devices.Log())
    if (m.Kind == TRecordedMessage::rkShort && m.Status() == status) found.push_back(m);
  return found;
}

// The engine's program changes: those of every channel but the metronome's.
int EngineProgramChanges(const TRecordingDevice& devices) {
  int count = 0;
  for (const TRecordedMessage& m : devices.Log())
    if (m.Kind == TRecordedMessage::rkShort && (m.Status() & 0xF0) == 0xC0 &&
        (m.Status() & 0x0F) != kMetronomeChannel)
      ++count;
  return count;
}

// Strikes the hits in turn on a thread of its own, as a drummer hearing row
// 0 would: each at the time its step is heard (its due plus the output's
// latency) plus its offset, stamped with that time. The latency is at least
// a quarter step, so even an early hit is struck after its step is played.
class TDrummer {
 public:
  TDrummer(TEditorFixture& fixture, std::vector<THit> hits, milliseconds latency)
      : FThread([this, &fixture, hits = std::move(hits), latency] {
          const auto step = milliseconds(fixture.Form().Engine().Timer().Interval());
          for (const THit& hit : hits) {
            std::vector<TMidiTime> dues;
            while ((dues = StepDues(fixture.Devices)).size() <= static_cast<std::size_t>(hit.Step))
              std::this_thread::sleep_for(milliseconds(1));
            const TMidiTime struck =
                dues[static_cast<std::size_t>(hit.Step)] + latency +
                std::chrono::duration_cast<TMidiClock::duration>(step * hit.Offset);
            std::this_thread::sleep_until(struck);
            fixture.Form().Player().PlayedIn(hit.Note, kVelocity, struck);
          }
          FDone.store(true);
        }) {}
  ~TDrummer() { FThread.join(); }
  TDrummer(const TDrummer&) = delete;
  TDrummer& operator=(const TDrummer&) = delete;

  bool Done() const { return FDone.load(); }

 private:
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

void ClickStart(TEditDrumStyleForm& form) {
  QTest::mouseClick(form.Controls().StartButton, Qt::LeftButton);
}

// Plays the hits through a drummer and waits until the last is struck.
void Strike(TEditorFixture& fixture, std::vector<THit> hits, milliseconds latency = kLatency) {
  TDrummer drummer(fixture, std::move(hits), latency);
  QTRY_VERIFY_WITH_TIMEOUT(drummer.Done(), 20000);
}

// The text of a two-bar row with X on the given steps.
std::string RowWith(const std::vector<int>& steps) {
  std::string text = "---- ---- ---- ---- ---- ---- ---- ----";
  for (int s : steps) text[static_cast<std::size_t>(s + s / 4)] = 'X';
  return text;
}

}  // namespace

class TRecordTakeTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void hitsLandOnTheirStepsShowAtOnceAndPlayFromTheNextPass_data();
  void hitsLandOnTheirStepsShowAtOnceAndPlayFromTheNextPass();
  void aTakeIsOneUndoStepAndATakeWithoutHitsNone_data();
  void aTakeIsOneUndoStepAndATakeWithoutHitsNone();
  void anUndoDuringATakeTakesBackWhatItWroteSoFar();
  void aDrumWithoutAFreeRowIsNotWrittenAndSaidOncePerTake();
  void nothingIsWrittenUnlessRecordingWhileATestPlays_data();
  void nothingIsWrittenUnlessRecordingWhileATestPlays();
  void theMetronomeClicksOnChannel16OnlyWhileATakeIsRecorded();
  void theMenuOffersRecordAndMetronomeAfterAuditionAndCtrlRToggles();

 private:
  std::unique_ptr<TEditorFixture> Fixture;
};

void TRecordTakeTest::init() {
  Fixture = std::make_unique<TEditorFixture>();
  TEditDrumStyleForm& form = Fixture->CreateActive({kTwoBars});
  form.MetronomeAction()->setChecked(true);
  Fixture->Devices.SetLatency(kLatency);
  Fixture->Devices.ClearLog();
}

void TRecordTakeTest::cleanup() { Fixture.reset(); }

void TRecordTakeTest::hitsLandOnTheirStepsShowAtOnceAndPlayFromTheNextPass_data() {
  QTest::addColumn<int>("tempo");
  QTest::addColumn<int>("latencyMs");
  QTest::newRow("120 BPM, heard 40 ms late") << 120 << 40;
  QTest::newRow("240 BPM, heard 20 ms late") << 240 << 20;
}

// Hits from a quarter of a step early to a quarter late, over both bars of
// the first pass, the first on step 0 and the last on step 31.
void TRecordTakeTest::hitsLandOnTheirStepsShowAtOnceAndPlayFromTheNextPass() {
  QFETCH(int, tempo);
  QFETCH(int, latencyMs);
  const milliseconds latency(latencyMs);
  Fixture->Devices.SetLatency(latency);
  TEditDrumStyleForm& form = Fixture->Form();
  form.Controls().TempoSpinEdit->setValue(tempo);
  form.RecordAction()->setChecked(true);
  Fixture->Devices.ClearLog();
  ClickStart(form);
  const int startPrograms = EngineProgramChanges(Fixture->Devices);

  Strike(*Fixture,
         {{0, 38, -0.25},
          {6, 47, 0.25},
          {9, 38, 0.1},
          {14, 38, -0.1},
          {14, 47, 0.0},
          {19, 47, -0.25},
          {27, 38, 0.25},
          {31, 47, 0.25}},
         latency);
  const std::string row1 = RowWith({0, 9, 14, 27});
  const std::string row2 = RowWith({6, 14, 19, 31});  // its old step 2 cleared
  QTRY_COMPARE(PatternText(form, 1), row1);
  QTRY_COMPARE(PatternText(form, 2), row2);
  const TEditorControls& c = form.Controls();
  QVERIFY(c.IncludeCheckBoxes[2]->isChecked());
  QCOMPARE(c.VolumeSpinEdits[2]->value(), int{VolumeOfVelocity(kVelocity)});
  QCOMPARE(c.InstrumentComboBoxes[2]->currentIndex() + 13, 47);
  QVERIFY(form.Player().Playing());

  // The second pass plays what the first wrote, on the same steps.
  QTRY_VERIFY_WITH_TIMEOUT(StepDues(Fixture->Devices).size() > 2 * kPatternSteps, 20000);
  const std::vector<TMidiTime> dues = StepDues(Fixture->Devices);
  auto playedAt = [&](int note) {
    std::vector<int> steps;
    for (const TRecordedMessage& m : WithStatus(Fixture->Devices, 0x99)) {
      if (m.Data1() != note) continue;
      for (int s = kPatternSteps; s < 2 * kPatternSteps; ++s)
        if (dues[static_cast<std::size_t>(s)] == m.Due) steps.push_back(s - kPatternSteps);
    }
    return steps;
  };
  QCOMPARE(playedAt(38), (std::vector<int>{0, 9, 14, 27}));
  QCOMPARE(playedAt(47), (std::vector<int>{6, 14, 19, 31}));
  // Never restarted: no program change since the start's, the metronome's
  // sent once.
  QCOMPARE(EngineProgramChanges(Fixture->Devices), startPrograms);
  QCOMPARE(WithStatus(Fixture->Devices, 0xCF).size(), std::size_t{1});
}

void TRecordTakeTest::aTakeIsOneUndoStepAndATakeWithoutHitsNone_data() {
  QTest::addColumn<int>("ending");
  QTest::newRow("录音 off") << 0;
  QTest::newRow("the test stopped") << 1;
  QTest::newRow("another drum style chosen") << 2;
}

void TRecordTakeTest::aTakeIsOneUndoStepAndATakeWithoutHitsNone() {
  QFETCH(int, ending);
  TEditDrumStyleForm& form = Fixture->Form();
  form.Controls().TempoSpinEdit->setValue(240);
  const TDrumStyleType before = form.ReadDrumStyle();
  form.RecordAction()->setChecked(true);
  ClickStart(form);
  Strike(*Fixture, {{3, 38, 0.0}, {5, 47, 0.0}, {8, 38, 0.0}});
  QTRY_COMPARE(PatternText(form, 1), RowWith({3, 8}));
  const TDrumStyleType taken = form.ReadDrumStyle();
  if (ending == 0) form.RecordAction()->setChecked(false);
  if (ending == 1) ClickStart(form);
  if (ending == 2) ChooseItem(form.Controls().SelectDrumStyleComboBox, 1);

  // A take without a hit adds nothing.
  if (!form.Player().Playing()) ClickStart(form);
  form.RecordAction()->setChecked(true);
  QTest::qWait(300);
  form.RecordAction()->setChecked(false);
  ClickStart(form);
  QVERIFY(!form.Player().Playing());
  if (ending == 2) {
    QVERIFY(!form.UndoAction()->isEnabled());
    ChooseItem(form.Controls().SelectDrumStyleComboBox, 0);
  }
  QCOMPARE(form.UndoAction()->text(), QStringLiteral("撤销 录音"));
  QCOMPARE(TrackText(form.ReadDrumStyle(), 1), TrackText(taken, 1));

  form.UndoAction()->trigger();
  QCOMPARE(TrackText(form.ReadDrumStyle(), 1), TrackText(before, 1));
  QCOMPARE(TrackText(form.ReadDrumStyle(), 2), TrackText(before, 2));
  QCOMPARE(form.Controls().IncludeCheckBoxes[2]->isChecked(), false);
  QVERIFY(!form.UndoAction()->isEnabled());
  QCOMPARE(TrackText(form.CurrentDrumStyle(), 1), TrackText(before, 1));
  form.RedoAction()->trigger();
  QCOMPARE(TrackText(form.ReadDrumStyle(), 1), TrackText(taken, 1));
  QCOMPARE(TrackText(form.ReadDrumStyle(), 2), TrackText(taken, 2));
  QVERIFY(form.Controls().IncludeCheckBoxes[2]->isChecked());
}

// An undo while the take goes on takes back what it wrote so far, and only
// that: the hits after it make the take's one step.
void TRecordTakeTest::anUndoDuringATakeTakesBackWhatItWroteSoFar() {
  TEditDrumStyleForm& form = Fixture->Form();
  form.Controls().TempoSpinEdit->setValue(240);
  const TDrumStyleType before = form.ReadDrumStyle();
  form.RecordAction()->setChecked(true);
  ClickStart(form);
  Strike(*Fixture, {{3, 38, 0.0}, {8, 38, 0.0}});
  QTRY_COMPARE(PatternText(form, 1), RowWith({3, 8}));

  form.UndoAction()->trigger();
  QCOMPARE(TrackText(form.ReadDrumStyle(), 1), TrackText(before, 1));
  QVERIFY(!form.UndoAction()->isEnabled());
  QVERIFY(form.Player().Playing());

  // The undo put the drum style back into the controls, which began the
  // test again (where the hit lands on the new pass is the placing tests'
  // business): one more hit.
  Strike(*Fixture, {{40, 38, 0.0}});
  const auto hitsInRow1 = [&] {
    const std::string text = PatternText(form, 1);
    return static_cast<int>(std::count(text.begin(), text.end(), 'X'));
  };
  QTRY_COMPARE(hitsInRow1(), 1);
  form.RecordAction()->setChecked(false);
  ClickStart(form);
  QCOMPARE(form.UndoAction()->text(), QStringLiteral("撤销 录音"));
  form.UndoAction()->trigger();
  QCOMPARE(TrackText(form.ReadDrumStyle(), 1), TrackText(before, 1));
  QVERIFY(!form.UndoAction()->isEnabled());
}

void TRecordTakeTest::aDrumWithoutAFreeRowIsNotWrittenAndSaidOncePerTake() {
  TEditDrumStyleForm& form = Fixture->Form();
  form.Controls().TempoSpinEdit->setValue(240);
  for (int row = 2; row < TEditorControls::kTrackRows; ++row)
    form.Controls().IncludeCheckBoxes[row]->setChecked(true);
  const TDrumStyleType before = form.ReadDrumStyle();
  form.RecordAction()->setChecked(true);
  ClickStart(form);
  Strike(*Fixture, {{2, 51, 0.0}, {4, 51, 0.0}, {6, 38, 0.0}});
  QTRY_COMPARE(PatternText(form, 1), RowWith({6}));
  QCOMPARE(Fixture->Notes.size(), std::size_t{1});
  QVERIFY(Fixture->Notes[0].contains(QStringLiteral("51")));
  for (int row = 2; row < TEditorControls::kTrackRows; ++row)
    QCOMPARE(PatternText(form, row), TrackText(before, row));

  // The next take says it again.
  form.RecordAction()->setChecked(false);
  form.RecordAction()->setChecked(true);
  Strike(*Fixture, {{static_cast<int>(StepDues(Fixture->Devices).size()) + 2, 51, 0.0}});
  QTRY_COMPARE(Fixture->Notes.size(), std::size_t{2});
  QVERIFY(Fixture->Messages.empty());
}

void TRecordTakeTest::nothingIsWrittenUnlessRecordingWhileATestPlays_data() {
  QTest::addColumn<bool>("recording");
  QTest::addColumn<bool>("playing");
  QTest::newRow("recording, no test") << true << false;
  QTest::newRow("a test, not recording") << false << true;
}

void TRecordTakeTest::nothingIsWrittenUnlessRecordingWhileATestPlays() {
  QFETCH(bool, recording);
  QFETCH(bool, playing);
  TEditDrumStyleForm& form = Fixture->Form();
  form.Controls().TempoSpinEdit->setValue(240);
  const TDrumStyleType before = form.ReadDrumStyle();
  form.RecordAction()->setChecked(recording);
  if (playing) {
    ClickStart(form);
    Strike(*Fixture, {{2, 38, 0.0}, {5, 47, 0.0}});
  } else {
    form.Player().PlayedIn(38, kVelocity, TMidiClock::now());
    form.Player().PlayedIn(47, kVelocity, TMidiClock::now());
  }
  QTest::qWait(200);
  if (playing) ClickStart(form);
  form.RecordAction()->setChecked(false);
  QCOMPARE(PatternText(form, 1), TrackText(before, 1));
  QCOMPARE(PatternText(form, 2), TrackText(before, 2));
  QVERIFY(!form.Controls().IncludeCheckBoxes[2]->isChecked());
  QVERIFY(!form.UndoAction()->isEnabled());
}

// A bar at 240 BPM playing, then recording, then playing again; then a take
// with the metronome off. Clicks come on the beats' steps, accented at the
// bar, on channel 16 and nowhere else, each let go.
void TRecordTakeTest::theMetronomeClicksOnChannel16OnlyWhileATakeIsRecorded() {
  TEditDrumStyleForm& form = Fixture->Form();
  form.Controls().TempoSpinEdit->setValue(240);
  ClickStart(form);
  QTRY_VERIFY(StepDues(Fixture->Devices).size() >= 16);
  QVERIFY(WithStatus(Fixture->Devices, 0x9F).empty());

  Fixture->Devices.ClearLog();
  form.RecordAction()->setChecked(true);
  QTRY_VERIFY(StepDues(Fixture->Devices).size() >= 40);
  form.RecordAction()->setChecked(false);
  const std::vector<TRecordedMessage> clicks = WithStatus(Fixture->Devices, 0x9F);
  QVERIFY(clicks.size() >= 9);
  QCOMPARE(WithStatus(Fixture->Devices, 0xCF).size(), std::size_t{1});
  QCOMPARE(WithStatus(Fixture->Devices, 0xCF)[0].Data1(), kMetronomeProgram);
  QCOMPARE(WithStatus(Fixture->Devices, 0x8F).size(), clicks.size());
  // One click on each beat's first step, due with it; the accented ones a
  // bar apart.
  const std::vector<TMidiTime> dues = StepDues(Fixture->Devices);
  const TMetronomeClick accent = *MetronomeClickAt(0, 4);
  const TMetronomeClick beat = *MetronomeClickAt(4, 4);
  QVERIFY(accent != beat);
  std::vector<std::size_t> accented;
  for (std::size_t k = 0; k < clicks.size(); ++k) {
    const auto at = std::find(dues.begin(), dues.end(), clicks[k].Due);
    QVERIFY(at != dues.end());
    const auto index = static_cast<std::size_t>(at - dues.begin());
    if (k > 0) {
      const auto previous = std::find(dues.begin(), dues.end(), clicks[k - 1].Due);
      QCOMPARE(index - static_cast<std::size_t>(previous - dues.begin()), std::size_t{4});
    }
    const TMetronomeClick heard{
        clicks[k].Data1(), clicks[k].Data2(),
        clicks[k].Data1() == accent.Note && clicks[k].Data2() == accent.Velocity};
    QVERIFY(heard == accent || heard == beat);
    if (heard == accent) accented.push_back(index);
  }
  QVERIFY(!accented.empty());
  for (std::size_t k = 1; k < accented.size(); ++k)
    QCOMPARE(accented[k] - accented[k - 1], std::size_t{16});
  // Nothing but the drums and the click since the test began.
  for (const TRecordedMessage& m : Fixture->Devices.Log())
    if (m.Kind == TRecordedMessage::rkShort)
      QVERIFY((m.Status() & 0x0F) == 9 || (m.Status() & 0x0F) == kMetronomeChannel);

  Fixture->Devices.ClearLog();
  QTRY_VERIFY(StepDues(Fixture->Devices).size() >= 16);
  QVERIFY(WithStatus(Fixture->Devices, 0x9F).empty());

  form.MetronomeAction()->setChecked(false);
  QVERIFY(!QSettings(QStringLiteral("velmora"), QStringLiteral("drum-editor"))
               .value(QStringLiteral("midi/metronome"))
               .toBool());
  form.RecordAction()->setChecked(true);
  QTRY_VERIFY(StepDues(Fixture->Devices).size() >= 40);
  form.RecordAction()->setChecked(false);
  ClickStart(form);
  QVERIFY(WithStatus(Fixture->Devices, 0x9F).empty());
  QVERIFY(WithStatus(Fixture->Devices, 0xCF).empty());
}

void TRecordTakeTest::theMenuOffersRecordAndMetronomeAfterAuditionAndCtrlRToggles() {
  TEditDrumStyleForm& form = Fixture->Form();
  QStringList texts;
  WhenMenuShows([&texts](QMenu& menu) {
    for (QAction* action : menu.actions())
      if (!action->isSeparator()) texts << action->text();
    QTest::keyClick(&menu, Qt::Key_Escape);
  });
  QTest::mouseClick(&form, Qt::RightButton, {},
                    form.Controls().SelectMidiComboBox->geometry().center());
  QTRY_VERIFY(!texts.isEmpty());
  QCOMPARE(texts.mid(texts.indexOf(QStringLiteral("试听"))),
           (QStringList{QStringLiteral("试听"), QStringLiteral("录音"), QStringLiteral("节拍器"),
                        QStringLiteral("MIDI输入")}));
  QVERIFY(form.MetronomeAction()->isChecked());

  QVERIFY(!form.RecordAction()->isChecked());
  QTest::keyClick(&form, Qt::Key_R, Qt::ControlModifier);
  QVERIFY(form.RecordAction()->isChecked());
  QTest::keyClick(&form, Qt::Key_R, Qt::ControlModifier);
  QVERIFY(!form.RecordAction()->isChecked());
}

QTEST_MAIN(TRecordTakeTest)
#include "RecordTakeTest.moc"
