// The pattern rows from the keyboard and through a screen reader: the step
// cursor, toggling steps and beats with keys exactly as the mouse does, moving
// between rows, the focus order, and what the accessibility interfaces say.
// Keys enter through the window, as the platform's do.

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <cstring>
#include <vector>

#include "AppTestSupport.h"
#include "app/EditorControls.h"
#include "app/EditorServices.h"
#include "engine/AutoAccomp.h"
#include "styles/PatternText.h"

namespace {

// Slot 1: 4/4 over one bar; slot 2: 3/4; slot 3: no time signature.
const TDrumStyleType kFour = MakeDrumStyle(
    "Four", 4, false, {"X--- X--- X--- X---", "X-X- -XXX ---- ----", "XXXX ---- ---- ----"}, 2);
const TDrumStyleType kThree =
    MakeDrumStyle("Three", 3, false, {"X--- X--- X---", "-X-- -X-- -X--"}, 1);
const TDrumStyleType kEmpty = MakeDrumStyle("Empty", 0, false, {}, 0);

QString Utf8(const char* text) { return QString::fromUtf8(text); }

bool SameBytes(const TDrumStyleType& a, const TDrumStyleType& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The window shown and active, so keys go where the focus is.
TEditDrumStyleForm& CreateActive(TEditorFixture& fixture) {
  return fixture.CreateActive({kFour, kThree, kEmpty});
}

void PressKey(QWidget& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(window.windowHandle(), static_cast<Qt::Key>(key), modifiers);
}

void PressKeys(QWidget& window, const QList<int>& keys) {
  for (int key : keys) PressKey(window, key);
}

// Focus on a row with its cursor moved `step` steps right of the first.
void FocusStep(TEditDrumStyleForm& form, int row, int step) {
  form.Controls().PatternLabels[row]->setFocus();
  PressKey(form, Qt::Key_Home);
  for (int s = 0; s < step; ++s) PressKey(form, Qt::Key_Right);
}

int ProgramChanges(const TRecordingDevice& devices) {
  int count = 0;
  for (std::uint32_t word : devices.ShortMessages())
    if ((word & 0xF0) == 0xC0) ++count;
  return count;
}

QAccessibleInterface* Accessible(QObject* object) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
  if (iface == nullptr) qWarning("no accessible interface");
  return iface;
}

QString AccessibleName(QObject* object) { return Accessible(object)->text(QAccessible::Name); }

QString Description(TEditDrumStyleForm& form, int row) {
  return Accessible(form.Controls().PatternLabels[row])->text(QAccessible::Description);
}

// The row's caret as a screen reader reads it: a character offset.
int Caret(TEditDrumStyleForm& form, int row) {
  return Accessible(form.Controls().PatternLabels[row])->textInterface()->cursorPosition();
}

// The colour at a point of a row's label in a picture of the whole window.
QColor RowPixel(const QImage& image, TEditDrumStyleForm& form, int row, QPoint at) {
  return image.pixelColor(form.Controls().PatternLabels[row]->pos() + at);
}

bool Near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
             std::abs(a.blue() - b.blue()) <
         60;
}

// One accessibility event as the editor raised it.
struct TRaised {
  QAccessible::Event Type;
  QObject* Object;
  int Position;  // the caret, or where a text changed
  QString Removed;
  QString Inserted;
};

// Records the accessibility events raised through services while it lives.
class TRaisedEvents {
 public:
  explicit TRaisedEvents(TEditorServices& services) : Services(services) {
    Services.SetAccessibleEventWatcher([this](QAccessibleEvent& event) {
      TRaised raised{event.type(), event.object(), -1, {}, {}};
      if (event.type() == QAccessible::TextCaretMoved)
        raised.Position = static_cast<QAccessibleTextCursorEvent&>(event).cursorPosition();
      if (event.type() == QAccessible::TextUpdated) {
        auto& update = static_cast<QAccessibleTextUpdateEvent&>(event);
        raised.Position = update.changePosition();
        raised.Removed = update.textRemoved();
        raised.Inserted = update.textInserted();
      }
      Events.push_back(raised);
    });
  }
  ~TRaisedEvents() { Services.SetAccessibleEventWatcher({}); }

  std::vector<TRaised> Events;

 private:
  TEditorServices& Services;
};

}  // namespace

class TPatternKeyboardTest : public QObject {
  Q_OBJECT

 private slots:
  void arrowsMoveTheCursorOverTheSteps_data();
  void arrowsMoveTheCursorOverTheSteps();
  void spaceAndXToggleTheStepAsALeftClick_data();
  void spaceAndXToggleTheStepAsALeftClick();
  void shiftSpaceTogglesTheBeatAsARightPress_data();
  void shiftSpaceTogglesTheBeatAsARightPress();
  void keysRestartAPlayingTestAsTheMouseDoes();
  void upAndDownKeepTheStepAcrossRows();
  void cursorStopsAtAShorterPattern();
  void rowsWithoutTimeSignatureTakeNoFocus();
  void otherKeysPassOn();
  void cursorShowsOnlyWithFocusInThePaletteColours_data();
  void cursorShowsOnlyWithFocusInThePaletteColours();
  void aMousePressLeavesNoCursorTheKeyboardShowsIt();
  void everyTrackControlNamesItsTrack();
  void patternRowReadsItsTextAndTheCursorStep();
};

void TPatternKeyboardTest::arrowsMoveTheCursorOverTheSteps_data() {
  QTest::addColumn<int>("slot");
  QTest::addColumn<QList<int>>("keys");
  QTest::addColumn<int>("step");
  QTest::addColumn<int>("caret");
  const int L = Qt::Key_Left;
  const int R = Qt::Key_Right;
  QTest::newRow("left at the first step stays") << 0 << QList<int>{L} << 0 << 0;
  QTest::newRow("right moves one step") << 0 << QList<int>{R} << 1 << 1;
  QTest::newRow("right crosses the gap") << 0 << QList<int>{R, R, R, R} << 4 << 5;
  QTest::newRow("left crosses it back") << 0 << QList<int>{R, R, R, R, L} << 3 << 3;
  QTest::newRow("two gaps") << 0 << QList<int>{R, R, R, R, R, R, R, R, R} << 9 << 11;
  QTest::newRow("end, then right stays") << 0 << QList<int>{int(Qt::Key_End), R} << 15 << 18;
  QTest::newRow("left from the end") << 0 << QList<int>{int(Qt::Key_End), L} << 14 << 17;
  QTest::newRow("home") << 0 << QList<int>{R, R, R, R, R, int(Qt::Key_Home)} << 0 << 0;
  QTest::newRow("3/4 stops at its twelfth step")
      << 1 << QList<int>{R, R, R, R, R, R, R, R, R, R, R, R, R, R} << 11 << 13;
}

void TPatternKeyboardTest::arrowsMoveTheCursorOverTheSteps() {
  QFETCH(int, slot);
  QFETCH(QList<int>, keys);
  QFETCH(int, step);
  QFETCH(int, caret);
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  ChooseItem(form.Controls().SelectDrumStyleComboBox, slot);
  const std::string text = PatternText(form, 0);
  const TDrumStyleType committed = form.CurrentDrumStyle();

  form.Controls().PatternLabels[0]->setFocus();
  PressKeys(form, keys);
  QCOMPARE(QApplication::focusWidget(), form.Controls().PatternLabels[0]);
  QCOMPARE(form.Controls().PatternLabels[0]->StepCursor(), step);
  QCOMPARE(Caret(form, 0), caret);
  QCOMPARE(text[static_cast<std::size_t>(caret)], PatternStepChar(text, step));
  const QString state = PatternStepChar(text, step) == 'X' ? Utf8("击打") : Utf8("休止");
  QCOMPARE(Description(form, 0), Utf8("第%1步：").arg(step + 1) + state);

  // The cursor is drawn on that step's cell and nowhere else.
  const QImage image = form.grab().toImage();
  const QColor highlight = form.palette().color(QPalette::Highlight);
  for (int s = 0; s < PatternTextStepCount(text); ++s)
    QCOMPARE(RowPixel(image, form, 0, QPoint(StepCellLeft(s), 1)) == highlight, s == step);

  // Moving changes nothing.
  QCOMPARE(PatternText(form, 0), text);
  QVERIFY(SameBytes(form.CurrentDrumStyle(), committed));
}

void TPatternKeyboardTest::spaceAndXToggleTheStepAsALeftClick_data() {
  QTest::addColumn<int>("step");
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("expected");
  // Row 1 is 'X-X- -XXX ---- ----'.
  QTest::newRow("space on the first step") << 0 << int(Qt::Key_Space) << "--X- -XXX ---- ----";
  QTest::newRow("x on a rest") << 1 << int(Qt::Key_X) << "XXX- -XXX ---- ----";
  QTest::newRow("space after the gap") << 4 << int(Qt::Key_Space) << "X-X- XXXX ---- ----";
  QTest::newRow("x before the gap") << 7 << int(Qt::Key_X) << "X-X- -XX- ---- ----";
  QTest::newRow("space on the last step") << 15 << int(Qt::Key_Space) << "X-X- -XXX ---- ---X";
}

void TPatternKeyboardTest::spaceAndXToggleTheStepAsALeftClick() {
  QFETCH(int, step);
  QFETCH(int, key);
  QFETCH(QString, expected);
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  // While stopped, a toggle reaches the engine and the bank only at the next
  // commit, as a click does: the committed drum style must stay this one.
  const TDrumStyleType committedBeforeKey = form.CurrentDrumStyle();

  FocusStep(form, 1, step);
  PressKey(form, key);
  const std::string byKey = PatternText(form, 1);
  QCOMPARE(QString::fromStdString(byKey), expected);
  QVERIFY(SameBytes(form.CurrentDrumStyle(), committedBeforeKey));
  QCOMPARE(form.Controls().PatternLabels[1]->StepCursor(), step);
  QCOMPARE(QApplication::focusWidget(), form.Controls().PatternLabels[1]);

  // The mouse on the same step, from the same drum style, does the same.
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 0);
  QCOMPARE(PatternText(form, 1), TrackText(kFour, 1));
  ClickPattern(form, 1, StepCellLeft(step) + 5);
  QCOMPARE(PatternText(form, 1), byKey);
  // And the key again takes it back.
  FocusStep(form, 1, step);
  PressKey(form, key);
  QCOMPARE(PatternText(form, 1), TrackText(kFour, 1));
  // A toggle by key is one undo step, as a click is.
  PressKey(form, Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(PatternText(form, 1), byKey);
  PressKey(form, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  QCOMPARE(PatternText(form, 1), TrackText(kFour, 1));
}

void TPatternKeyboardTest::shiftSpaceTogglesTheBeatAsARightPress_data() {
  QTest::addColumn<int>("step");
  QTest::addColumn<QString>("expected");
  // Row 1 is 'X-X- -XXX ---- ----': the first step of the beat decides.
  QTest::newRow("beat starting with a hit") << 2 << "---- -XXX ---- ----";
  QTest::newRow("beat starting with a rest") << 5 << "X-X- XXXX ---- ----";
  QTest::newRow("empty last beat") << 12 << "X-X- -XXX ---- XXXX";
}

void TPatternKeyboardTest::shiftSpaceTogglesTheBeatAsARightPress() {
  QFETCH(int, step);
  QFETCH(QString, expected);
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);

  FocusStep(form, 1, step);
  PressKey(form, Qt::Key_Space, Qt::ShiftModifier);
  const std::string byKey = PatternText(form, 1);
  QCOMPARE(QString::fromStdString(byKey), expected);
  QCOMPARE(form.Controls().PatternLabels[1]->StepCursor(), step);

  ChooseItem(form.Controls().SelectDrumStyleComboBox, 0);
  ClickPattern(form, 1, StepCellLeft(step) + 5, Qt::RightButton);
  QCOMPARE(PatternText(form, 1), byKey);
}

void TPatternKeyboardTest::keysRestartAPlayingTestAsTheMouseDoes() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  form.Controls().StartButton->click();
  QVERIFY(form.Engine().Start());

  // A toggled step restarts the test with the edit, committed to the slot.
  FocusStep(form, 0, 1);
  fixture.Devices.ClearLog();
  PressKey(form, Qt::Key_Space);
  QCOMPARE(TrackText(form.CurrentDrumStyle(), 0), std::string("XX-- X--- X--- X---"));
  QCOMPARE(TrackText(form.TestStyle().Main.Percuss, 0), std::string("XX-- X--- X--- X---"));
  QVERIFY(SameBytes(form.DrumStyleBank().DrumStyles[0], form.CurrentDrumStyle()));
  QVERIFY(form.Engine().Start());
  const int programChangesByKey = ProgramChanges(fixture.Devices);
  QVERIFY(programChangesByKey > 0);  // sent as the test starts again

  // A click on the same step takes it back the same way.
  fixture.Devices.ClearLog();
  ClickPattern(form, 0, StepCellLeft(1) + 5);
  QCOMPARE(TrackText(form.CurrentDrumStyle(), 0), TrackText(kFour, 0));
  QCOMPARE(ProgramChanges(fixture.Devices), programChangesByKey);
  QVERIFY(form.Engine().Start());

  // A beat toggled by Shift+Space waits for the next commit, as after a
  // right press: the test plays on undisturbed.
  form.Controls().PatternLabels[0]->setFocus();
  const TDrumStyleType committed = form.CurrentDrumStyle();
  fixture.Devices.ClearLog();
  PressKey(form, Qt::Key_Space, Qt::ShiftModifier);
  QCOMPARE(PatternText(form, 0), std::string("---- X--- X--- X---"));
  QVERIFY(SameBytes(form.CurrentDrumStyle(), committed));
  QCOMPARE(ProgramChanges(fixture.Devices), 0);
  QVERIFY(form.Engine().Start());
  form.Controls().StartButton->click();
}

void TPatternKeyboardTest::upAndDownKeepTheStepAcrossRows() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  FocusStep(form, 0, 5);

  PressKey(form, Qt::Key_Down);
  QCOMPARE(QApplication::focusWidget(), form.Controls().PatternLabels[1]);
  QCOMPARE(form.Controls().PatternLabels[1]->StepCursor(), 5);
  QCOMPARE(Description(form, 1), Utf8("第6步：击打"));
  // Down stops at the last row, Up at the first.
  for (int i = 0; i < 10; ++i) PressKey(form, Qt::Key_Down);
  QCOMPARE(QApplication::focusWidget(), form.Controls().PatternLabels[7]);
  PressKey(form, Qt::Key_Left);
  for (int i = 0; i < 10; ++i) PressKey(form, Qt::Key_Up);
  QCOMPARE(QApplication::focusWidget(), form.Controls().PatternLabels[0]);
  for (TPatternLabel* row : form.Controls().PatternLabels) QCOMPARE(row->StepCursor(), 4);
  // Toggling after the move works on the row that now has the focus.
  PressKey(form, Qt::Key_Down);
  PressKey(form, Qt::Key_Down);
  PressKey(form, Qt::Key_X);
  QCOMPARE(PatternText(form, 2), std::string("XXXX X--- ---- ----"));
  QCOMPARE(PatternText(form, 1), TrackText(kFour, 1));
}

void TPatternKeyboardTest::cursorStopsAtAShorterPattern() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  form.Controls().PatternLabels[3]->setFocus();
  PressKey(form, Qt::Key_End);
  QCOMPARE(form.Controls().PatternLabels[3]->StepCursor(), 15);

  // 2/4: eight steps; the cursor goes back onto the last one.
  ChooseItem(form.Controls().TimeSignatureComboBox, 1);
  QCOMPARE(form.Controls().PatternLabels[3]->Text().size(), 9);
  QCOMPARE(form.Controls().PatternLabels[3]->StepCursor(), 7);
  QCOMPARE(Caret(form, 3), 8);
  form.Controls().PatternLabels[3]->setFocus();
  PressKey(form, Qt::Key_Right);
  QCOMPARE(form.Controls().PatternLabels[3]->StepCursor(), 7);
  // The row below has the eight steps too; its cursor takes step 7.
  PressKey(form, Qt::Key_Down);
  QCOMPARE(form.Controls().PatternLabels[4]->StepCursor(), 7);
  // Back to 4/4 the cursor stays where it was held.
  ChooseItem(form.Controls().TimeSignatureComboBox, 3);
  QCOMPARE(form.Controls().PatternLabels[4]->StepCursor(), 7);
  PressKey(form, Qt::Key_Right);
  QCOMPARE(form.Controls().PatternLabels[4]->StepCursor(), 8);
}

void TPatternKeyboardTest::rowsWithoutTimeSignatureTakeNoFocus() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  auto onAPatternRow = [&form] {
    for (TPatternLabel* row : form.Controls().PatternLabels)
      if (QApplication::focusWidget() == row) return true;
    return false;
  };

  // A row that has the focus loses it when "None" hides the rows.
  form.Controls().PatternLabels[2]->setFocus();
  QVERIFY(onAPatternRow());
  ChooseItem(form.Controls().TimeSignatureComboBox, 0);
  QVERIFY(!form.Controls().PatternLabels[2]->isVisible());
  QVERIFY(!onAPatternRow());

  // Tab goes round the whole window without stopping on a row, both ways;
  // so does a drum style shown without a time signature.
  for (int slot : {-1, 2}) {
    if (slot >= 0) ChooseItem(form.Controls().SelectDrumStyleComboBox, slot);
    form.Controls().CopyButton->setFocus();
    for (int k = 0; k < 60; ++k) {
      PressKey(form, Qt::Key_Tab);
      QVERIFY2(!onAPatternRow(), qPrintable(QApplication::focusWidget()->objectName()));
    }
    for (int k = 0; k < 60; ++k) {
      PressKey(form, Qt::Key_Backtab, Qt::ShiftModifier);
      QVERIFY2(!onAPatternRow(), qPrintable(QApplication::focusWidget()->objectName()));
    }
  }

  // With a time signature again the rows take it, and Up and Down do not
  // leave the rows that show.
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 1);
  form.Controls().InstrumentComboBoxes[7]->setFocus();
  PressKey(form, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form.Controls().PatternLabels[7]);
  PressKey(form, Qt::Key_Down);
  QCOMPARE(QApplication::focusWidget(), form.Controls().PatternLabels[7]);
}

void TPatternKeyboardTest::otherKeysPassOn() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  FocusStep(form, 4, 2);
  const std::string text = PatternText(form, 4);
  // Letters, digits, Enter and shortcuts with Ctrl change nothing.
  for (int key : {int(Qt::Key_A), int(Qt::Key_1), int(Qt::Key_Return), int(Qt::Key_Minus)})
    PressKey(form, key);
  PressKey(form, Qt::Key_X, Qt::ControlModifier);
  PressKey(form, Qt::Key_Space, Qt::ControlModifier);
  PressKey(form, Qt::Key_Right, Qt::ControlModifier);
  QCOMPARE(PatternText(form, 4), text);
  QCOMPARE(form.Controls().PatternLabels[4]->StepCursor(), 2);
  // Tab and Shift+Tab move on through the order.
  PressKey(form, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form.Controls().IncludeCheckBoxes[5]);
  PressKey(form, Qt::Key_Backtab, Qt::ShiftModifier);
  QCOMPARE(QApplication::focusWidget(), form.Controls().PatternLabels[4]);
  PressKey(form, Qt::Key_Backtab, Qt::ShiftModifier);
  QCOMPARE(QApplication::focusWidget(), form.Controls().InstrumentComboBoxes[4]);
}

void TPatternKeyboardTest::cursorShowsOnlyWithFocusInThePaletteColours_data() {
  QTest::addColumn<QColor>("window");
  QTest::addColumn<QColor>("text");
  QTest::addColumn<QColor>("highlight");
  QTest::addColumn<QColor>("highlightedText");
  QTest::newRow("light") << QColor(240, 240, 240) << QColor(0, 0, 0) << QColor(48, 140, 198)
                         << QColor(255, 255, 255);
  QTest::newRow("dark") << QColor(35, 38, 41) << QColor(239, 240, 241) << QColor(61, 174, 233)
                        << QColor(20, 22, 24);
}

void TPatternKeyboardTest::cursorShowsOnlyWithFocusInThePaletteColours() {
  QFETCH(QColor, window);
  QFETCH(QColor, text);
  QFETCH(QColor, highlight);
  QFETCH(QColor, highlightedText);
  const QPalette old = QApplication::palette();
  QPalette theme = old;
  theme.setColor(QPalette::Window, window);
  theme.setColor(QPalette::WindowText, text);
  theme.setColor(QPalette::Highlight, highlight);
  theme.setColor(QPalette::HighlightedText, highlightedText);
  QApplication::setPalette(theme);

  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  const QPoint cell(StepCellLeft(4), 0);  // row 0's step 4 is an "X"
  QImage image = form.grab().toImage();
  QCOMPARE(RowPixel(image, form, 0, cell + QPoint(0, 1)), window);

  FocusStep(form, 0, 4);
  image = form.grab().toImage();
  // The cell is filled in the highlight, a pixel short of top and bottom,
  // and its "X" is drawn in the highlighted text colour.
  QCOMPARE(RowPixel(image, form, 0, cell + QPoint(0, 1)), highlight);
  QCOMPARE(RowPixel(image, form, 0, cell + QPoint(9, TPatternLabel::kHeight - 2)), highlight);
  QCOMPARE(RowPixel(image, form, 0, cell + QPoint(1, 0)), window);
  int glyph = 0;
  for (int y = 1; y < TPatternLabel::kHeight - 1; ++y)
    for (int x = 0; x < kPatternCellWidth; ++x)
      if (Near(RowPixel(image, form, 0, cell + QPoint(x, y)), highlightedText)) ++glyph;
  QVERIFY2(glyph >= 4, qPrintable(QString::number(glyph)));
  // The other steps stay as they were.
  QCOMPARE(RowPixel(image, form, 0, QPoint(StepCellLeft(0), 1)), window);
  QCOMPARE(RowPixel(image, form, 1, cell + QPoint(0, 1)), window);

  // Without the focus no cursor shows.
  form.Controls().CopyButton->setFocus();
  image = form.grab().toImage();
  QApplication::setPalette(old);
  QCOMPARE(RowPixel(image, form, 0, cell + QPoint(0, 1)), window);
}

// The cursor is the keyboard's: a click toggles its step and highlights no
// cell; Tab, Up and Down, or a key of the row's own, bring it back on the
// step last pressed.
void TPatternKeyboardTest::aMousePressLeavesNoCursorTheKeyboardShowsIt() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  TPatternLabel* row0 = form.Controls().PatternLabels[0];
  TPatternLabel* row1 = form.Controls().PatternLabels[1];
  const QColor highlight = form.palette().color(QPalette::Highlight);
  auto highlighted = [&](int row, int step) {
    const QImage image = form.grab().toImage();
    return RowPixel(image, form, row, QPoint(StepCellLeft(step), 1)) == highlight;
  };

  ClickPattern(form, 1, StepCellLeft(6));
  QCOMPARE(PatternText(form, 1), std::string("X-X- -X-X ---- ----"));
  QCOMPARE(QApplication::focusWidget(), row1);
  QVERIFY(!row1->StepCursorShown());
  QVERIFY(!highlighted(1, 6));

  PressKey(form, Qt::Key_Right);  // the keyboard takes over where the mouse was
  QVERIFY(row1->StepCursorShown());
  QCOMPARE(row1->StepCursor(), 7);
  QVERIFY(highlighted(1, 7));

  ClickPattern(form, 0, StepCellLeft(2));
  QVERIFY(!row0->StepCursorShown());
  PressKey(form, Qt::Key_Down);
  QCOMPARE(QApplication::focusWidget(), row1);
  QVERIFY(row1->StepCursorShown());
  QCOMPARE(row1->StepCursor(), 2);

  // Tab from the row before: the instrument pick-list of the row.
  ClickPattern(form, 0, StepCellLeft(3));
  form.Controls().InstrumentComboBoxes[0]->setFocus(Qt::MouseFocusReason);
  PressKey(form, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), row0);
  QVERIFY(row0->StepCursorShown());
  QVERIFY(highlighted(0, 3));
}

void TPatternKeyboardTest::everyTrackControlNamesItsTrack() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  for (int i = 0; i < kDrumTrackCount; ++i) {
    const QString track = Utf8("第%1轨 ").arg(i + 1);
    QCOMPARE(AccessibleName(form.Controls().IncludeCheckBoxes[i]), track + Utf8("加入"));
    QCOMPARE(AccessibleName(form.Controls().VolumeSpinEdits[i]), track + Utf8("音量"));
    QCOMPARE(AccessibleName(form.Controls().PatternLabels[i]), track + Utf8("鼓点"));
    // A pick-list says its item after its name.
    QAccessibleInterface* instrument = Accessible(form.Controls().InstrumentComboBoxes[i]);
    QCOMPARE(instrument->text(QAccessible::Name),
             track + Utf8("乐器：") + form.Controls().InstrumentComboBoxes[i]->currentText());
    QCOMPARE(instrument->text(QAccessible::Value),
             form.Controls().InstrumentComboBoxes[i]->currentText());
    QCOMPARE(instrument->role(), QAccessible::ComboBox);
    QCOMPARE(instrument->childCount(), 1);
    QCOMPARE(instrument->child(0)->object(), form.Controls().InstrumentComboBoxes[i]->view());
    QCOMPARE(instrument->child(0)->parent()->object(), form.Controls().InstrumentComboBoxes[i]);
    QCOMPARE(Accessible(form.Controls().PatternLabels[i])->role(), QAccessible::EditableText);
    // The values still read as values.
    QCOMPARE(
        Accessible(form.Controls().VolumeSpinEdits[i])->valueInterface()->currentValue().toInt(),
        form.Controls().VolumeSpinEdits[i]->value());
  }
  // The pick-list's name follows its item.
  ChooseItem(form.Controls().InstrumentComboBoxes[2], 23);  // note 36
  QCOMPARE(AccessibleName(form.Controls().InstrumentComboBoxes[2]),
           Utf8("第3轨 乐器：36:低音鼓1 Bass Drum 1"));

  // The fixed controls keep their own texts.
  QCOMPARE(AccessibleName(form.Controls().CopyButton), Utf8("复制鼓点"));
  QCOMPARE(AccessibleName(form.Controls().StartButton), Utf8("测试鼓点"));
  QCOMPARE(AccessibleName(form.Controls().TwoBarsCheckBox), Utf8("两小节"));
  QCOMPARE(AccessibleName(form.Controls().SelectDrumStyleComboBox),
           form.Controls().SelectDrumStyleComboBox->currentText());
  QCOMPARE(AccessibleName(form.Controls().TimeSignatureComboBox), Utf8("4/4"));
}

void TPatternKeyboardTest::patternRowReadsItsTextAndTheCursorStep() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  TPatternLabel* row = form.Controls().PatternLabels[1];  // 'X-X- -XXX ---- ----'
  QAccessibleInterface* iface = Accessible(row);
  QAccessibleTextInterface* text = iface->textInterface();
  QVERIFY(text != nullptr);
  QCOMPARE(iface->text(QAccessible::Value), Utf8("X-X- -XXX ---- ----"));
  QCOMPARE(text->text(0, text->characterCount()), Utf8("X-X- -XXX ---- ----"));
  QCOMPARE(text->cursorPosition(), 0);
  QCOMPARE(iface->text(QAccessible::Description), Utf8("第1步：击打"));
  QVERIFY(iface->state().focusable);

  TRaisedEvents raised(fixture.Services);
  row->setFocus();
  PressKey(form, Qt::Key_Right);
  QCOMPARE(iface->text(QAccessible::Description), Utf8("第2步：休止"));
  QCOMPARE(text->cursorPosition(), 1);
  // The caret moved and the description changed: a screen reader reads both.
  QCOMPARE(raised.Events.size(), std::size_t{2});
  QCOMPARE(raised.Events[0].Type, QAccessible::TextCaretMoved);
  QCOMPARE(raised.Events[0].Object, row);
  QCOMPARE(raised.Events[0].Position, 1);
  QCOMPARE(raised.Events[1].Type, QAccessible::DescriptionChanged);
  QCOMPARE(raised.Events[1].Object, row);

  // A toggle changes one character, and the step's words.
  raised.Events.clear();
  PressKey(form, Qt::Key_Space);
  QCOMPARE(iface->text(QAccessible::Description), Utf8("第2步：击打"));
  QCOMPARE(raised.Events.size(), std::size_t{2});
  QCOMPARE(raised.Events[0].Type, QAccessible::TextUpdated);
  QCOMPARE(raised.Events[0].Position, 1);
  QCOMPARE(raised.Events[0].Removed, Utf8("-"));
  QCOMPARE(raised.Events[0].Inserted, Utf8("X"));
  QCOMPARE(raised.Events[1].Type, QAccessible::DescriptionChanged);

  // Over the gap: step 5 is the sixth character.
  PressKeys(form, {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right});
  QCOMPARE(iface->text(QAccessible::Description), Utf8("第5步：休止"));
  QCOMPARE(text->cursorPosition(), 5);
  // A screen reader may move the caret itself; a gap is no step to go to.
  text->setCursorPosition(11);
  QCOMPARE(row->StepCursor(), 9);
  QCOMPARE(iface->text(QAccessible::Description), Utf8("第10步：休止"));
  text->setCursorPosition(14);
  QCOMPARE(row->StepCursor(), 9);
  // A click moves the cursor to the clicked step too.
  raised.Events.clear();
  ClickPattern(form, 1, StepCellLeft(6) + 3);
  QCOMPARE(row->StepCursor(), 6);
  QCOMPARE(iface->text(QAccessible::Description), Utf8("第7步：休止"));
  QVERIFY(!raised.Events.empty());
  QCOMPARE(raised.Events.back().Type, QAccessible::DescriptionChanged);
  // Each character sits in its own cell on screen.
  QCOMPARE(text->characterRect(5).topLeft(), row->mapToGlobal(QPoint(50, 0)));
  QCOMPARE(text->offsetAtPoint(row->mapToGlobal(QPoint(57, 4))), 5);
}

QTEST_MAIN(TPatternKeyboardTest)
#include "PatternKeyboardTest.moc"
