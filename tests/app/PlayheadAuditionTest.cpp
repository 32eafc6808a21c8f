// What the window shows and plays beside the test: the playhead that marks
// the step being heard in every row, moving with the sound and cleared at
// the stop; and the audition, which plays a drum once when it is chosen or a
// step is switched on while no test plays, and which the device list's
// context menu turns off. Clicks and keys enter through the window.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QMenu>
#include <QPaintEvent>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <vector>

#include "AppTestSupport.h"
#include "app/Audition.h"
#include "app/EditorControls.h"
#include "engine/AutoAccomp.h"
#include "styles/PatternText.h"

namespace {

using std::chrono::milliseconds;

// Row 0 plays every beat; row 1 is switched off (the engine never plays its
// drum); row 2 is a silent row that plays.
const TDrumStyleType kFour = MakeDrumStyle(
    "Four", 4, false, {"X--- X--- X--- X---", "---- ---- ---- ----", "---- ---- ---- ----"}, 1);

struct TNote {
  std::uint8_t Status;
  int Note;
  int Velocity;
  TMidiTime Due;
};

// The channel-10 notes the device got since the log was last cleared.
std::vector<TNote> DrumNotes(const TRecordingDevice& devices) {
  std::vector<TNote> notes;
  for (const TRecordedMessage& m : devices.Log()) {
    if (m.Kind != TRecordedMessage::rkShort) continue;
    if (m.Status() != 0x99 && m.Status() != 0x89) continue;
    notes.push_back({m.Status(), m.Data1(), m.Data2(), m.Due});
  }
  return notes;
}

int NoteOns(const std::vector<TNote>& notes, int note) {
  int count = 0;
  for (const TNote& n : notes) count += n.Status == 0x99 && n.Note == note ? 1 : 0;
  return count;
}

// The regions a widget is asked to paint.
class TPaintRegions : public QObject {
 public:
  explicit TPaintRegions(QWidget& widget) { widget.installEventFilter(this); }
  std::vector<QRegion> Regions;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      Regions.push_back(static_cast<QPaintEvent*>(event)->region());
    return false;
  }
};

void ClickStart(TEditDrumStyleForm& form) {
  QTest::mouseClick(form.Controls().StartButton, Qt::LeftButton);
}

}  // namespace

class TPlayheadAuditionTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void thePlayheadFollowsTheHeardStepsInEveryRowAndClearsAtTheStop();
  void aMoveOfThePlayheadRepaintsOnlyTheTwoCells();
  void aChosenDrumSoundsOnceAtItsRowsVolume();
  void aStepSwitchedOnSoundsItsDrumOneSwitchedOffDoesNot();
  void nothingIsAuditionedWhileATestPlays();
  void theContextMenuTurnsTheAuditionOffForGood();

 private:
  std::unique_ptr<TEditorFixture> Fixture;
};

void TPlayheadAuditionTest::init() {
  Fixture = std::make_unique<TEditorFixture>();
  TEditDrumStyleForm& form = Fixture->CreateActive({kFour});
  form.Audition().SetEnabled(true);
  Fixture->Devices.ClearLog();
}

void TPlayheadAuditionTest::cleanup() { Fixture.reset(); }

// At 240 BPM through a device heard 40 ms after each message is due: the
// mark goes 0, 1, 2, ... in every shown row, each step no sooner than its
// notes are heard, and is gone as soon as the test stops.
void TPlayheadAuditionTest::thePlayheadFollowsTheHeardStepsInEveryRowAndClearsAtTheStop() {
  constexpr milliseconds kLatency(40);
  Fixture->Devices.SetLatency(kLatency);
  TEditDrumStyleForm& form = Fixture->Form();
  form.Controls().TempoSpinEdit->setValue(240);
  QCOMPARE(form.PlayheadStep(), -1);
  ClickStart(form);

  // Each change of the mark, and when the window's thread saw it.
  std::vector<std::pair<int, TMidiTime>> marks;
  const TMidiTime until = TMidiClock::now() + milliseconds(1500);
  while (TMidiClock::now() < until) {
    QTest::qWait(1);
    const int step = form.PlayheadStep();
    if (marks.empty() || marks.back().first != step) marks.emplace_back(step, TMidiClock::now());
    for (TPatternLabel* row : form.Controls().PatternLabels)
      if (row->isVisible()) QCOMPARE(row->PlayheadStep(), step);
  }
  // It moves on by one step at a time; a window's thread held up for longer
  // than a step shows the newest step heard, never an old one.
  QVERIFY2(marks.size() > 16, "the mark moved fewer than 16 times in 1.5 s at 240 BPM");
  QCOMPARE(marks[0].first, -1);
  QCOMPARE(marks[1].first, 0);
  int skipped = 0;
  for (std::size_t i = 2; i < marks.size(); ++i) {
    const int advance = (marks[i].first - marks[i - 1].first + 16) % 16;
    QVERIFY2(advance >= 1 && advance <= 3, qPrintable(QStringLiteral("mark %1").arg(i)));
    skipped += advance - 1;
  }
  QVERIFY(skipped < 4);

  // The mark of each beat's first step came once its hit was heard.
  std::vector<TMidiTime> hits;
  for (const TNote& n : DrumNotes(Fixture->Devices))
    if (n.Status == 0x99) hits.push_back(n.Due);
  QVERIFY(hits.size() >= 2);
  QVERIFY(marks[1].second >= hits[0] + kLatency);
  for (const auto& [step, seen] : marks) {
    if (step != 4) continue;
    QVERIFY(seen >= hits[1] + kLatency);
    break;
  }

  ClickStart(form);
  QCOMPARE(form.Controls().StartButton->text(), QStringLiteral("测试鼓点"));
  QCOMPARE(form.PlayheadStep(), -1);
  for (TPatternLabel* row : form.Controls().PatternLabels) QCOMPARE(row->PlayheadStep(), -1);
  QTest::qWait(100);  // steps still queued do not bring it back
  QCOMPARE(form.PlayheadStep(), -1);
}

void TPlayheadAuditionTest::aMoveOfThePlayheadRepaintsOnlyTheTwoCells() {
  TPatternLabel* row = Fixture->Form().Controls().PatternLabels[0];
  auto cell = [](int step) {
    return QRect(StepCellLeft(step), 0, kPatternCellWidth, TPatternLabel::kHeight);
  };
  row->SetPlayheadStep(3);
  QCoreApplication::processEvents();
  TPaintRegions painted(*row);
  row->SetPlayheadStep(4);
  QTRY_VERIFY(!painted.Regions.empty());
  QCOMPARE(painted.Regions.front(), QRegion(cell(3)) + QRegion(cell(4)));
  painted.Regions.clear();
  row->SetPlayheadStep(-1);
  QTRY_VERIFY(!painted.Regions.empty());
  QCOMPARE(painted.Regions.front(), QRegion(cell(4)));
}

// Row 1 (volume 8, switched off) picks item 3: note 16, at the velocity the
// engine gives volume 8; held, then let go.
void TPlayheadAuditionTest::aChosenDrumSoundsOnceAtItsRowsVolume() {
  TEditDrumStyleForm& form = Fixture->Form();
  ChooseItem(form.Controls().InstrumentComboBoxes[1], 3);
  const int velocity = PercussVelocity(kMasterLevel, 127, 9, 8);
  std::vector<TNote> notes = DrumNotes(Fixture->Devices);
  QCOMPARE(notes.size(), std::size_t{1});
  QCOMPARE(notes[0].Status, std::uint8_t{0x99});
  QCOMPARE(notes[0].Note, 16);
  QCOMPARE(notes[0].Velocity, velocity);
  QTRY_COMPARE(DrumNotes(Fixture->Devices).size(), std::size_t{2});
  notes = DrumNotes(Fixture->Devices);
  QCOMPARE(notes[1].Status, std::uint8_t{0x89});
  QCOMPARE(notes[1].Note, 16);

  // At volume 0 the engine sends nothing, and nor does the audition.
  Fixture->Devices.ClearLog();
  form.Controls().VolumeSpinEdits[1]->setValue(0);
  ChooseItem(form.Controls().InstrumentComboBoxes[1], 4);
  QTest::qWait(TAudition::kHoldMs + 50);
  QVERIFY(DrumNotes(Fixture->Devices).empty());
}

void TPlayheadAuditionTest::aStepSwitchedOnSoundsItsDrumOneSwitchedOffDoesNot() {
  TEditDrumStyleForm& form = Fixture->Form();
  const int note = form.Controls().InstrumentComboBoxes[2]->currentIndex() + 13;
  ClickPattern(form, 2, StepCellLeft(5));  // on
  QCOMPARE(NoteOns(DrumNotes(Fixture->Devices), note), 1);
  ClickPattern(form, 2, StepCellLeft(5));                   // off
  ClickPattern(form, 2, StepCellLeft(6), Qt::RightButton);  // the beat's four on
  QCOMPARE(NoteOns(DrumNotes(Fixture->Devices), note), 2);
  ClickPattern(form, 2, StepCellLeft(6), Qt::RightButton);  // and off
  QCOMPARE(NoteOns(DrumNotes(Fixture->Devices), note), 2);
  QCOMPARE(PatternText(form, 2), std::string("---- ---- ---- ----"));
}

// Row 1 is switched off, so the test never plays its drum: a note of it
// would be the audition's.
void TPlayheadAuditionTest::nothingIsAuditionedWhileATestPlays() {
  TEditDrumStyleForm& form = Fixture->Form();
  ClickStart(form);
  QTRY_VERIFY(NoteOns(DrumNotes(Fixture->Devices), 36) > 0);
  ChooseItem(form.Controls().InstrumentComboBoxes[1], 5);
  ClickPattern(form, 1, StepCellLeft(2));
  QTest::qWait(200);
  ClickStart(form);
  const std::vector<TNote> notes = DrumNotes(Fixture->Devices);
  QCOMPARE(NoteOns(notes, 18), 0);
}

void TPlayheadAuditionTest::theContextMenuTurnsTheAuditionOffForGood() {
  TEditDrumStyleForm& form = Fixture->Form();
  bool wasChecked = false;
  WhenMenuShows([&wasChecked](QMenu& menu) {
    QAction* audition = menu.findChild<QAction*>(QStringLiteral("AuditionAction"));
    if (audition == nullptr) {
      QTest::keyClick(&menu, Qt::Key_Escape);
      return;
    }
    wasChecked = audition->isChecked();
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(audition).center());
  });
  QTest::mouseClick(&form, Qt::RightButton, {},
                    form.Controls().SelectMidiComboBox->geometry().center());
  QTRY_VERIFY(!form.Audition().Enabled());
  QVERIFY(wasChecked);
  QCOMPARE(QSettings(QStringLiteral("velmora"), QStringLiteral("drum-editor"))
               .value(QStringLiteral("midi/audition"))
               .toBool(),
           false);

  ChooseItem(form.Controls().InstrumentComboBoxes[1], 3);
  ClickPattern(form, 2, StepCellLeft(0));
  QTest::qWait(TAudition::kHoldMs + 50);
  QVERIFY(DrumNotes(Fixture->Devices).empty());

  // The next window starts with it off.
  Fixture = std::make_unique<TEditorFixture>();
  QVERIFY(!Fixture->CreateActive({kFour}).Audition().Enabled());
}

QTEST_MAIN(TPlayheadAuditionTest)
#include "PlayheadAuditionTest.moc"
