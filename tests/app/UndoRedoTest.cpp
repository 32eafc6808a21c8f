// Undo and redo in the editor window: every kind of change is one step that
// Ctrl+Z takes back and Ctrl+Shift+Z or Ctrl+Y brings again, each slot keeps
// its own history, and a test playing goes on with what was restored. Keys
// and clicks enter through the window, as the platform's do.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <algorithm>

#include "AppTestSupport.h"
#include "app/ComparableDrumStyle.h"
#include "engine/AutoAccomp.h"

namespace {

const TDrumStyleType kFour = MakeDrumStyle(
    "Four", 4, false, {"X--- X--- X--- X---", "X-X- -XXX ---- ----", "XXXX ---- ---- ----"}, 2);
const TDrumStyleType kThree =
    MakeDrumStyle("Three", 3, false, {"X--- X--- X---", "-X-- -X-- -X--"}, 1);

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// Slots 1 and 2 of the list hold kFour and kThree; the window is shown and
// active, so keys go where the focus is.
TEditDrumStyleForm& CreateActive(TEditorFixture& fixture) {
  return fixture.CreateActive({kFour, kThree});
}

void PressKey(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(window.windowHandle(), key, modifiers);
}
void Undo(QWidget& window) { PressKey(window, Qt::Key_Z, Qt::ControlModifier); }
void Redo(QWidget& window) { PressKey(window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }
void RedoByY(QWidget& window) { PressKey(window, Qt::Key_Y, Qt::ControlModifier); }

// The controls show d (as the window shows any record).
bool Shows(TEditDrumStyleForm& form, const TDrumStyleType& d) {
  return SameBytes(ComparableDrumStyle(form.ReadDrumStyle()), ComparableDrumStyle(d));
}

// d is committed: the current drum style, its slot of the bank and the test
// style's percussion part all hold it.
bool Committed(TEditDrumStyleForm& form, const TDrumStyleType& d) {
  const int slot = form.Controls().SelectDrumStyleComboBox->currentIndex();
  return SameBytes(ComparableDrumStyle(form.CurrentDrumStyle()), ComparableDrumStyle(d)) &&
         SameBytes(form.DrumStyleBank().DrumStyles[slot], form.CurrentDrumStyle()) &&
         SameBytes(form.TestStyle().Main.Percuss, form.CurrentDrumStyle());
}

enum TChange {
  chStep,
  chBeat,
  chInclude,
  chVolume,
  chDrum,
  chDescription,
  chTimeSignature,
  chNoTimeSignature,
  chTwoBars,
  chPaste,
};

// Paste needs a copy first: slot 2's drum style, taken before the change.
void Prepare(TEditDrumStyleForm& form, TChange change) {
  if (change != chPaste) return;
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 1);
  QTest::mouseClick(form.Controls().CopyButton, Qt::LeftButton);
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 0);
}

void Make(TEditDrumStyleForm& form, TChange change) {
  switch (change) {
    case chStep:
      ClickPattern(form, 0, 10);
      break;
    case chBeat:
      ClickPattern(form, 1, 50, Qt::RightButton);
      break;
    case chInclude:
      QTest::mouseClick(form.Controls().IncludeCheckBoxes[5], Qt::LeftButton);
      break;
    case chVolume:
      form.Controls().VolumeSpinEdits[2]->setFocus();
      PressKey(form, Qt::Key_Down);
      break;
    case chDrum:
      ChooseItem(form.Controls().InstrumentComboBoxes[1], 10);
      break;
    case chDescription:
      form.Controls().RemarkEdit->setFocus();
      form.Controls().RemarkEdit->end(false);
      QTest::keyClicks(form.Controls().RemarkEdit, " Rock");
      break;
    case chTimeSignature:
      ChooseItem(form.Controls().TimeSignatureComboBox, 2);
      break;
    case chNoTimeSignature:
      ChooseItem(form.Controls().TimeSignatureComboBox, 0);
      break;
    case chTwoBars:
      QTest::mouseClick(form.Controls().TwoBarsCheckBox, Qt::LeftButton);
      break;
    case chPaste:
      QTest::mouseClick(form.Controls().PasteButton, Qt::LeftButton);
      break;
  }
}

// The recorded percussion note-ons, as note numbers.
std::vector<int> PercussionNoteOns(const TRecordingDevice& devices) {
  std::vector<int> notes;
  for (std::uint32_t word : devices.ChannelMessages(9))
    if ((word & 0xF0) == 0x90) notes.push_back(static_cast<int>((word >> 8) & 0x7F));
  return notes;
}
int Count(const std::vector<int>& notes, int note) {
  return static_cast<int>(std::count(notes.begin(), notes.end(), note));
}

}  // namespace

class TUndoRedoTest : public QObject {
  Q_OBJECT

 private slots:
  void eachChangeIsOneStep_data();
  void eachChangeIsOneStep();
  void typingIsOneStepPerBurst();
  void undoKeysReachTheWindowFromEveryField_data();
  void undoKeysReachTheWindowFromEveryField();
  void aNewChangeDropsTheStepsToRedo();
  void eachSlotKeepsItsOwnHistory();
  void uncommittedEditsStayAsStepsToRedo();
  void playbackGoesOnWithTheRestoredStyle();
};

void TUndoRedoTest::eachChangeIsOneStep_data() {
  QTest::addColumn<int>("change");
  // Whether the change commits by itself while test playback is stopped.
  QTest::addColumn<bool>("commits");
  QTest::newRow("step") << int{chStep} << false;
  QTest::newRow("beat") << int{chBeat} << false;
  QTest::newRow("track switch") << int{chInclude} << false;
  QTest::newRow("volume") << int{chVolume} << false;
  QTest::newRow("drum") << int{chDrum} << false;
  QTest::newRow("description") << int{chDescription} << false;
  QTest::newRow("time signature") << int{chTimeSignature} << true;
  QTest::newRow("no time signature") << int{chNoTimeSignature} << false;
  QTest::newRow("two bars") << int{chTwoBars} << true;
  QTest::newRow("paste") << int{chPaste} << true;
}

void TUndoRedoTest::eachChangeIsOneStep() {
  QFETCH(int, change);
  QFETCH(bool, commits);
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  Prepare(form, static_cast<TChange>(change));
  QVERIFY(!form.UndoAction()->isEnabled());
  const TDrumStyleType before = form.ReadDrumStyle();
  QVERIFY(Committed(form, before));

  Make(form, static_cast<TChange>(change));
  const TDrumStyleType after = form.ReadDrumStyle();
  QVERIFY(!Shows(form, before));
  // The change keeps its own commit rule.
  QVERIFY(Committed(form, commits ? after : before));
  QVERIFY(form.UndoAction()->isEnabled());
  QVERIFY(!form.RedoAction()->isEnabled());

  Undo(form);
  QVERIFY(Shows(form, before));
  QVERIFY(Committed(form, before));
  // One step: nothing more to undo.
  QVERIFY(!form.UndoAction()->isEnabled());
  QVERIFY(form.RedoAction()->isEnabled());

  Redo(form);
  QVERIFY(Shows(form, after));
  QVERIFY(Committed(form, after));
  QVERIFY(!form.RedoAction()->isEnabled());

  Undo(form);
  QVERIFY(Shows(form, before));
  RedoByY(form);
  QVERIFY(Shows(form, after));
  QVERIFY(Committed(form, after));
  QVERIFY(fixture.Messages.empty());
}

void TUndoRedoTest::typingIsOneStepPerBurst() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  form.Controls().RemarkEdit->setFocus();
  form.Controls().RemarkEdit->end(false);
  QTest::keyClicks(form.Controls().RemarkEdit, " and");
  QTest::keyClick(form.Controls().RemarkEdit, Qt::Key_Backspace);
  QTest::keyClicks(form.Controls().RemarkEdit, "d more");
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Four and more"));
  // The field keeps its focus: one step, whose undo keeps the focus there.
  Undo(form);
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Four"));
  QVERIFY(!form.UndoAction()->isEnabled());
  Redo(form);
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Four and more"));

  // Leaving the field ends the burst; so does any other change.
  form.Controls().RemarkEdit->end(false);
  QTest::keyClicks(form.Controls().RemarkEdit, " 1");
  PressKey(form, Qt::Key_Tab);
  QVERIFY(!form.Controls().RemarkEdit->hasFocus());
  form.Controls().RemarkEdit->setFocus();
  form.Controls().RemarkEdit->end(false);
  QTest::keyClicks(form.Controls().RemarkEdit, " 2");
  ClickPattern(form, 0, 10);
  QTest::keyClicks(form.Controls().RemarkEdit, " 3");
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Four and more 1 2 3"));
  QCOMPARE(PatternText(form, 0), std::string("XX-- X--- X--- X---"));

  Undo(form);
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Four and more 1 2"));
  Undo(form);
  QCOMPARE(PatternText(form, 0), std::string("X--- X--- X--- X---"));
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Four and more 1 2"));
  Undo(form);
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Four and more 1"));
  Undo(form);
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Four and more"));

  // Typed back to where it began, a burst leaves no step.
  form.Controls().RemarkEdit->end(false);
  QTest::keyClicks(form.Controls().RemarkEdit, "!");
  QTest::keyClick(form.Controls().RemarkEdit, Qt::Key_Backspace);
  Undo(form);
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Four"));
}

void TUndoRedoTest::undoKeysReachTheWindowFromEveryField_data() {
  QTest::addColumn<QString>("field");
  for (const char* name :
       {"RemarkEdit", "TempoSpinEdit", "VolumeSpinEdits3", "SelectDrumStyleComboBox",
        "InstrumentComboBoxes2", "IncludeCheckBoxes4", "CopyButton"})
    QTest::newRow(name) << QString::fromLatin1(name);
}

void TUndoRedoTest::undoKeysReachTheWindowFromEveryField() {
  QFETCH(QString, field);
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  auto* control = form.findChild<QWidget*>(field);
  QVERIFY(control != nullptr);
  // The field's own undo has something to take back too.
  form.Controls().RemarkEdit->setFocus();
  form.Controls().RemarkEdit->end(false);
  QTest::keyClicks(form.Controls().RemarkEdit, "x");
  ClickPattern(form, 0, 10);
  control->setFocus();
  QVERIFY(QApplication::focusWidget() == control ||
          control->isAncestorOf(QApplication::focusWidget()));

  Undo(form);
  QCOMPARE(PatternText(form, 0), std::string("X--- X--- X--- X---"));
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Fourx"));
  QCOMPARE(form.Controls().TempoSpinEdit->value(), 120);
  Undo(form);
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Four"));
  Redo(form);
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Fourx"));
  RedoByY(form);
  QCOMPARE(PatternText(form, 0), std::string("XX-- X--- X--- X---"));
  // With nothing left to redo the keys change nothing, not even in the field.
  RedoByY(form);
  Redo(form);
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Fourx"));
  QCOMPARE(PatternText(form, 0), std::string("XX-- X--- X--- X---"));
}

void TUndoRedoTest::aNewChangeDropsTheStepsToRedo() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  ClickPattern(form, 0, 10);
  ClickPattern(form, 0, 20);
  Undo(form);
  QVERIFY(form.RedoAction()->isEnabled());
  ClickPattern(form, 0, 30);
  QVERIFY(!form.RedoAction()->isEnabled());
  QCOMPARE(PatternText(form, 0), std::string("XX-X X--- X--- X---"));
  Undo(form);
  Undo(form);
  QCOMPARE(PatternText(form, 0), std::string("X--- X--- X--- X---"));
  QVERIFY(!form.UndoAction()->isEnabled());
}

void TUndoRedoTest::eachSlotKeepsItsOwnHistory() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  // Committed changes, so that switching slots keeps them.
  QTest::mouseClick(form.Controls().TwoBarsCheckBox, Qt::LeftButton);
  ChooseItem(form.Controls().TimeSignatureComboBox, 2);
  const TDrumStyleType firstEdited = form.CurrentDrumStyle();

  ChooseItem(form.Controls().SelectDrumStyleComboBox, 1);
  QVERIFY(!form.UndoAction()->isEnabled());
  Undo(form);
  QVERIFY(Shows(form, kThree));
  ChooseItem(form.Controls().TimeSignatureComboBox, 3);
  QCOMPARE(form.CurrentDrumStyle().Beats, 4);

  ChooseItem(form.Controls().SelectDrumStyleComboBox, 0);
  QVERIFY(Shows(form, firstEdited));
  Undo(form);
  QCOMPARE(form.Controls().TimeSignatureComboBox->currentIndex(), 3);
  QVERIFY(form.Controls().TwoBarsCheckBox->isChecked());
  QVERIFY(Committed(form, form.ReadDrumStyle()));
  Undo(form);
  QVERIFY(Shows(form, kFour));
  QVERIFY(Committed(form, kFour));
  QVERIFY(!form.UndoAction()->isEnabled());

  // Slot 2 still holds its change and its own step.
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 1);
  QCOMPARE(form.Controls().TimeSignatureComboBox->currentIndex(), 3);
  Undo(form);
  QVERIFY(Shows(form, kThree));
  QVERIFY(Committed(form, kThree));
  QVERIFY(SameBytes(ComparableDrumStyle(form.DrumStyleBank().DrumStyles[0]),
                    ComparableDrumStyle(kFour)));
}

void TUndoRedoTest::uncommittedEditsStayAsStepsToRedo() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  QTest::mouseClick(form.Controls().TwoBarsCheckBox, Qt::LeftButton);  // committed
  ClickPattern(form, 0, 10);                                           // not committed
  QTest::mouseClick(form.Controls().IncludeCheckBoxes[6], Qt::LeftButton);
  const TDrumStyleType edited = form.ReadDrumStyle();

  // Choosing a drum style discards what was not committed, as it always did.
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 1);
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 0);
  QCOMPARE(PatternText(form, 0), std::string("X--- X--- X--- X--- X--- X--- X--- X---"));
  QVERIFY(!form.Controls().IncludeCheckBoxes[6]->isChecked());
  // The history stands where the controls are: the two bars are the step to
  // undo, the discarded edits the steps to redo.
  QVERIFY(form.RedoAction()->isEnabled());
  Redo(form);
  Redo(form);
  QVERIFY(Shows(form, edited));
  QVERIFY(Committed(form, edited));
  QVERIFY(!form.RedoAction()->isEnabled());
  Undo(form);
  Undo(form);
  Undo(form);
  QVERIFY(Shows(form, kFour));
  QVERIFY(!form.UndoAction()->isEnabled());

  // The same for the slot shown, chosen again.
  ClickPattern(form, 0, 10);
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 0);
  QVERIFY(Shows(form, kFour));
  QVERIFY(!form.UndoAction()->isEnabled());
  QVERIFY(form.RedoAction()->isEnabled());
}

void TUndoRedoTest::playbackGoesOnWithTheRestoredStyle() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  // Track 3 (note 40) plays the first beat, but is switched off.
  const int note = kFour.Tracks[2].Note;
  QVERIFY(!form.Controls().IncludeCheckBoxes[2]->isChecked());
  form.Controls().TempoSpinEdit->setValue(240);
  QTest::mouseClick(form.Controls().StartButton, Qt::LeftButton);
  QVERIFY(form.Engine().Start());

  QTest::mouseClick(form.Controls().IncludeCheckBoxes[2], Qt::LeftButton);
  const TDrumStyleType with = form.ReadDrumStyle();
  QVERIFY(Committed(form, with));
  QTRY_VERIFY_WITH_TIMEOUT(Count(PercussionNoteOns(fixture.Devices), note) > 0, 10000);

  Undo(form);
  QVERIFY(form.Engine().Start());
  QCOMPARE(form.Controls().StartButton->text(), Utf8("停止测试"));
  QVERIFY(!form.Controls().IncludeCheckBoxes[2]->isChecked());
  QVERIFY(Committed(form, kFour));
  // The engine restarted with the track off: once a beat after the first has
  // sounded, the first beat's four steps are past without it.
  fixture.Devices.ClearLog();
  QTRY_VERIFY_WITH_TIMEOUT(Count(PercussionNoteOns(fixture.Devices), kFour.Tracks[0].Note) >= 2,
                           10000);
  QCOMPARE(Count(PercussionNoteOns(fixture.Devices), note), 0);

  Redo(form);
  QVERIFY(form.Engine().Start());
  QVERIFY(form.Controls().IncludeCheckBoxes[2]->isChecked());
  QVERIFY(Committed(form, with));
  fixture.Devices.ClearLog();
  QTRY_VERIFY_WITH_TIMEOUT(Count(PercussionNoteOns(fixture.Devices), note) > 0, 10000);

  // An undo of a step commits it while playing too: the engine gets it.
  ClickPattern(form, 0, 50, Qt::RightButton);  // a right press commits nothing
  QVERIFY(Committed(form, with));
  Undo(form);
  QVERIFY(Shows(form, with));
  QVERIFY(Committed(form, with));
  QVERIFY(form.Engine().Start());
  QTest::mouseClick(form.Controls().StartButton, Qt::LeftButton);
  QVERIFY(!form.Engine().Start());
}

QTEST_MAIN(TUndoRedoTest)
#include "UndoRedoTest.moc"
