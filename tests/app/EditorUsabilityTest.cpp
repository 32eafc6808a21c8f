// The windows as a keyboard, mouse-wheel or dark-theme user meets them: focus
// and Enter keys, wheel notches over the fields, whole texts, placed message
// boxes, lines drawn in the theme's colours and failure reasons in Chinese.
// Keys and wheel notches enter through the window, as the platform's do.

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>
#include <cstring>
#include <filesystem>
#include <utility>

#include "AppTestSupport.h"
#include "app/AboutDrumStyleEditor.h"
#include "app/EditorControls.h"
#include "engine/AutoAccomp.h"
#include "midi/MidiOut.h"
#include "styles/DrumStyleFile.h"
#include "styles/PatternText.h"
#include "styles/ProgramFolder.h"

namespace {

const TDrumStyleType kFour = MakeDrumStyle(
    "Four", 4, false, {"X--- X--- X--- X---", "X-X- -XXX ---- ----", "XXXX ---- ---- ----"}, 2);
const TDrumStyleType kThree = MakeDrumStyle("Three", 3, false, {"X--- X--- X---"}, 1);

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// The window shown and active, so keys go where the focus is.
TEditDrumStyleForm& CreateActive(TEditorFixture& fixture) {
  return fixture.CreateActive({kFour, kThree});
}

// A key pressed and released on the keyboard: the window hands it to the
// focused control.
void PressKey(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(window.windowHandle(), key, modifiers);
}

// One wheel notch (negative: towards the user) with the pointer at `at` in
// the window; the window finds the control under the pointer, as it does for
// the platform's own wheel events.
void TurnWheel(QWidget& window, QPoint at, int notches) {
  const QPointF global = window.mapToGlobal(QPointF(at));
  QWheelEvent wheel(QPointF(at), global, QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&wheel);
  QCoreApplication::sendEvent(window.windowHandle(), &wheel);
  QCoreApplication::processEvents();
}

// Counts the wheel events that reach a widget.
class TWheelCounter : public QObject {
 public:
  int Count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Wheel) ++Count;
    return false;
  }
};

int ProgramChanges(const TRecordingDevice& devices) {
  int count = 0;
  for (std::uint32_t word : devices.ShortMessages())
    if ((word & 0xF0) == 0xC0) ++count;
  return count;
}

// The pixels of what widget draws outside `inside` (its own coordinates)
// when it is given `spare` more pixels to the right and below: a text that
// the widget's own size would cut. Its position does not change.
int InkOutside(QWidget& widget, const QRect& inside, int spare = 40) {
  const QSize size = widget.size();
  widget.resize(size.width() + spare, size.height() + spare);
  const QImage image = widget.grab().toImage();
  widget.resize(size);
  const QColor background = widget.palette().color(widget.backgroundRole());
  int ink = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (!inside.contains(x, y) && image.pixelColor(x, y) != background) ++ink;
  return ink;
}

// The first and last rows of image holding anything but the background.
std::pair<int, int> InkRows(const QImage& image, const QColor& background) {
  int first = -1;
  int last = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) != background) {
        if (first < 0) first = y;
        last = y;
        break;
      }
  return {first, last};
}

// Every text label of a window holds its whole text: nothing drawn outside
// it, the text's bounding rectangle inside it, and no other control under it.
void CheckLabelsHoldTheirText(QWidget& window) {
  const QList<QLabel*> labels = window.findChildren<QLabel*>();
  int checked = 0;
  for (QLabel* label : labels) {
    if (label->text().isEmpty()) continue;  // the pictures
    ++checked;
    const QString name = label->objectName();
    const QRect text = label->fontMetrics().boundingRect(label->contentsRect(),
                                                         int(label->alignment()), label->text());
    QVERIFY2(label->contentsRect().contains(text),
             qPrintable(QStringLiteral("%1: text %2,%3 %4x%5 in %6x%7")
                            .arg(name)
                            .arg(text.x())
                            .arg(text.y())
                            .arg(text.width())
                            .arg(text.height())
                            .arg(label->width())
                            .arg(label->height())));
    const int ink = InkOutside(*label, label->rect());
    QVERIFY2(ink == 0, qPrintable(QStringLiteral("%1: %2 pixels cut off").arg(name).arg(ink)));
    for (QWidget* other : window.findChildren<QWidget*>()) {
      if (other == label || other->parentWidget() != &window || qobject_cast<TPicture*>(other))
        continue;
      QVERIFY2(!label->geometry().intersects(other->geometry()),
               qPrintable(name + QStringLiteral(" covers ") + other->objectName()));
    }
  }
  QVERIFY(checked >= 4);
}

}  // namespace

class TEditorUsabilityTest : public QObject {
  Q_OBJECT

 private slots:
  void tabWalksTheWholeOrderBothWays();
  void enterOnAFocusedButtonPressesIt();
  void wheelChangesNoPickListOrNumberField();
  void anOpenListKeepsItsKeys();
  void everyTextOfTheMainWindowIsWhole();
  void everyTextOfTheAboutBoxIsWhole();
  void messageBoxesAreCentredOnTheMainWindow();
  void picturesFollowTheTheme_data();
  void picturesFollowTheTheme();
  void failedSaveGivesTheReasonInChinese_data();
  void failedSaveGivesTheReasonInChinese();
};

void TEditorUsabilityTest::tabWalksTheWholeOrderBothWays() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  form.Controls().CopyButton->click();  // enables PasteButton, which is in the order too
  QVERIFY(form.Controls().PasteButton->isEnabled());

  // The fixed controls by their tab order, then the built ones as built.
  QList<QWidget*> order = {form.Controls().CopyButton,
                           form.Controls().StartButton,
                           form.Controls().SaveButton,
                           form.Controls().PasteButton,
                           form.Controls().SelectMidiComboBox,
                           form.Controls().HintButton,
                           form.Controls().AboutButton,
                           form.Controls().SelectDrumStyleComboBox,
                           form.Controls().RemarkEdit,
                           form.Controls().TwoBarsCheckBox,
                           form.Controls().TimeSignatureComboBox,
                           form.Controls().TempoSpinEdit};
  for (int i = 0; i < kDrumTrackCount; ++i)
    order << form.Controls().IncludeCheckBoxes[i] << form.Controls().VolumeSpinEdits[i]
          << form.Controls().InstrumentComboBoxes[i] << form.Controls().PatternLabels[i];

  QCOMPARE(QApplication::focusWidget(), form.Controls().CopyButton);
  const qsizetype n = order.size();
  // Forward round the whole cycle and back to the start...
  for (qsizetype k = 1; k <= n; ++k) {
    PressKey(form, Qt::Key_Tab);
    QVERIFY2(
        QApplication::focusWidget() == order[k % n],
        qPrintable(QStringLiteral("Tab %1 should reach %2, focus is on %3")
                       .arg(k)
                       .arg(order[k % n]->objectName())
                       .arg(QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                        : QStringLiteral("nothing"))));
  }
  // ...and backward, which X11 reports as Backtab with Shift.
  for (qsizetype k = 1; k <= n; ++k) {
    PressKey(form, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY2(
        QApplication::focusWidget() == order[(n - k) % n],
        qPrintable(QStringLiteral("Shift+Tab %1 should reach %2, focus is on %3")
                       .arg(k)
                       .arg(order[(n - k) % n]->objectName())
                       .arg(QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                        : QStringLiteral("nothing"))));
  }
  // Walking changed nothing on the way.
  QCOMPARE(form.Controls().SelectDrumStyleComboBox->currentIndex(), 0);
  QCOMPARE(form.Controls().SelectMidiComboBox->currentIndex(), 0);
  QCOMPARE(form.Controls().TimeSignatureComboBox->currentIndex(), 3);
  QCOMPARE(form.Controls().TempoSpinEdit->value(), 120);
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Four"));
  QVERIFY(!form.Engine().Start());
}

void TEditorUsabilityTest::enterOnAFocusedButtonPressesIt() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);

  form.Controls().StartButton->setFocus();
  PressKey(form, Qt::Key_Return);
  QVERIFY(form.Engine().Start());
  QCOMPARE(form.Controls().StartButton->text(), Utf8("停止测试"));
  // The keypad's Enter too.
  PressKey(form, Qt::Key_Enter, Qt::KeypadModifier);
  QVERIFY(!form.Engine().Start());
  QCOMPARE(form.Controls().StartButton->text(), Utf8("测试鼓点"));

  form.Controls().HintButton->setFocus();
  PressKey(form, Qt::Key_Return);
  QVERIFY(form.ShowHints());

  // Copy, then paste the copy over another drum style, all from the keyboard.
  form.Controls().CopyButton->setFocus();
  PressKey(form, Qt::Key_Return);
  QVERIFY(form.Controls().PasteButton->isEnabled());
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 1);
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Three"));
  form.Controls().PasteButton->setFocus();
  PressKey(form, Qt::Key_Return);
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Four"));

  // Space still presses a button; Enter in a pick-list still does nothing.
  form.Controls().StartButton->setFocus();
  PressKey(form, Qt::Key_Space);
  QVERIFY(form.Engine().Start());
  PressKey(form, Qt::Key_Space);
  QVERIFY(!form.Engine().Start());
  form.Controls().SelectDrumStyleComboBox->setFocus();
  PressKey(form, Qt::Key_Return);
  QCOMPARE(form.Controls().SelectDrumStyleComboBox->currentIndex(), 1);
  QVERIFY(!form.Engine().Start());
}

void TEditorUsabilityTest::wheelChangesNoPickListOrNumberField() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  // An uncommitted edit that another drum style would discard, and a test
  // running that a track change would restart.
  ClickPattern(form, 0, 10);
  const std::string edited = PatternText(form, 0);
  form.Controls().StartButton->click();
  ClickPattern(form, 1, 0, Qt::RightButton);  // not committed while playing either
  const std::string editedWhilePlaying = PatternText(form, 1);
  QVERIFY(form.Engine().Start());

  // Volume 9 and item 0 could move only one way; these can move both.
  form.Controls().VolumeSpinEdits[3]->setValue(5);
  form.Controls().InstrumentComboBoxes[3]->setCurrentIndex(30);
  const int volume = form.Controls().VolumeSpinEdits[3]->value();
  const int instrument = form.Controls().InstrumentComboBoxes[3]->currentIndex();

  TWheelCounter reachingWindow;
  form.installEventFilter(&reachingWindow);
  const int opens = fixture.Devices.OpenCalls();
  QVERIFY(ProgramChanges(fixture.Devices) > 0);  // a start sends them
  fixture.Devices.ClearLog();
  const TDrumStyleType committed = form.CurrentDrumStyle();

  QList<QWidget*> fields = {form.Controls().SelectDrumStyleComboBox,
                            form.Controls().SelectMidiComboBox,
                            form.Controls().TimeSignatureComboBox, form.Controls().TempoSpinEdit};
  for (int i = 0; i < kDrumTrackCount; ++i)
    fields << form.Controls().VolumeSpinEdits[i] << form.Controls().InstrumentComboBoxes[i];

  for (QWidget* field : fields) {
    // The middle of the field, and a point on the spin box's text.
    for (QPoint at : {field->geometry().center(), field->geometry().topLeft() + QPoint(4, 4)}) {
      for (int notches : {1, -1, -3, 2}) TurnWheel(form, at, notches);
    }
  }
  QCOMPARE(reachingWindow.Count, 0);
  QCOMPARE(form.Controls().SelectDrumStyleComboBox->currentIndex(), 0);
  QCOMPARE(form.Controls().SelectMidiComboBox->currentIndex(), 0);
  QCOMPARE(form.Controls().TimeSignatureComboBox->currentIndex(), 3);
  QCOMPARE(form.Controls().TempoSpinEdit->value(), 120);
  QCOMPARE(form.Engine().Tempo(), 120.0);
  QCOMPARE(form.Controls().VolumeSpinEdits[3]->value(), volume);
  QCOMPARE(form.Controls().InstrumentComboBoxes[3]->currentIndex(), instrument);
  // Nothing discarded, no device reopened, the test not restarted.
  QCOMPARE(PatternText(form, 0), edited);
  QCOMPARE(PatternText(form, 1), editedWhilePlaying);
  QCOMPARE(fixture.Devices.OpenCalls(), opens);
  QCOMPARE(ProgramChanges(fixture.Devices), 0);
  QVERIFY(std::memcmp(&form.CurrentDrumStyle(), &committed, sizeof committed) == 0);
  QVERIFY(form.Engine().Start());
  QVERIFY(fixture.Messages.empty());

  // The arrow buttons and keys still work.
  form.Controls().TempoSpinEdit->setFocus();
  PressKey(form, Qt::Key_Up);
  QCOMPARE(form.Controls().TempoSpinEdit->value(), 125);
  form.Controls().StartButton->click();
}

void TEditorUsabilityTest::anOpenListKeepsItsKeys() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  // Escape closes the list; Enter closes it on the item it opened on, the
  // only one the keys leave highlighted.
  const std::pair<QComboBox*, Qt::Key> cases[] = {
      {form.Controls().InstrumentComboBoxes[2], Qt::Key_Escape},
      {form.Controls().TimeSignatureComboBox, Qt::Key_Return},
      {form.Controls().SelectDrumStyleComboBox, Qt::Key_Escape}};
  for (const auto& [box, closing] : cases) {
    const int before = box->currentIndex();
    box->showPopup();
    QAbstractItemView* list = box->view();
    QTRY_VERIFY(list->isVisible());
    // Moving, picking by a typed letter, Tab: all kept from the list.
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_End, Qt::Key_B, Qt::Key_2, Qt::Key_Tab}) {
      QTest::keyClick(list, key);
      QVERIFY2(list->isVisible(), qPrintable(QKeySequence(key).toString()));
      QCOMPARE(list->currentIndex().row(), before);
      QCOMPARE(box->currentIndex(), before);
    }
    QTest::keyClick(list, closing);
    QTRY_VERIFY(!list->isVisible());
    QCOMPARE(box->currentIndex(), before);
  }
}

void TEditorUsabilityTest::everyTextOfTheMainWindowIsWhole() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  CheckLabelsHoldTheirText(form);
  QCOMPARE(form.Controls().BeatNumLabel->geometry(), QRect(344, 272, 18, 37));

  // The beat display keeps its height for every number it shows.
  form.EngineNewBeat(nullptr, 7);
  QCOMPARE(form.Controls().BeatNumLabel->text(), Utf8("8"));
  QCOMPARE(InkOutside(*form.Controls().BeatNumLabel, form.Controls().BeatNumLabel->rect()), 0);

  // Each pattern character inside its 10-pixel cell, the rows of the label
  // holding every stroke.
  ClickPattern(form, 0, 10);
  for (TPatternLabel* label : form.Controls().PatternLabels) {
    const QFontMetrics metrics(label->font());
    for (const char* c : {"X", "-"}) {
      const QRect ink = metrics.tightBoundingRect(Utf8(c));
      QVERIFY(metrics.horizontalAdvance(Utf8(c)) <= kPatternCellWidth);
      QVERIFY2(ink.left() >= 0 && ink.right() < kPatternCellWidth, c);
    }
    const QImage image = label->grab().toImage();
    const auto [first, last] = InkRows(image, label->palette().color(QPalette::Window));
    QVERIFY(first > 0);
    QVERIFY(last < TPatternLabel::kHeight - 1);
  }
}

void TEditorUsabilityTest::everyTextOfTheAboutBoxIsWhole() {
  TAboutDrumStyleEditorForm about;
  about.show();
  QVERIFY(QTest::qWaitForWindowExposed(&about));
  CheckLabelsHoldTheirText(about);
  // The six lines of the notice fit its box, the last one included.
  QWidget* view = about.Memo1->viewport();
  const QColor background = view->palette().color(view->backgroundRole());
  const QSize size = about.Memo1->size();
  about.Memo1->resize(size.width(), size.height() + 40);
  const QImage grown = view->grab().toImage();
  about.Memo1->resize(size);
  const auto [first, last] = InkRows(grown, background);
  QVERIFY(first > 0);
  QVERIFY2(last < view->height(),
           qPrintable(QStringLiteral("ink to row %1 of %2").arg(last).arg(view->height())));
}

void TEditorUsabilityTest::messageBoxesAreCentredOnTheMainWindow() {
  TEditorFixture fixture({"Busy"});
  fixture.Devices.SetOpenResult(kMidiMapper, kMidiAllocated);
  // The real boxes this time; each is closed as soon as it shows.
  fixture.Services.SetMessageBox({});
  struct TShownBox {
    QPoint Centre;
    bool WindowShown;
  };
  std::vector<TShownBox> shown;
  QTimer closer;
  closer.setInterval(10);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    shown.push_back({box->frameGeometry().center(), box->parentWidget()->isVisible()});
    box->accept();
  });
  closer.start();

  TEditDrumStyleForm& form = fixture.Create();
  QTRY_COMPARE(shown.size(), std::size_t{2});
  const QPoint screenCentre = form.screen()->availableGeometry().center();
  // The device opens on its own thread, so both start-up boxes come once the
  // window is up, centred where it first appears (the screen's centre); also
  // after it has been moved.
  QVERIFY((form.frameGeometry().center() - screenCentre).manhattanLength() <= 2);
  for (const TShownBox& box : shown) {
    QVERIFY(box.WindowShown);
    QVERIFY2((box.Centre - form.frameGeometry().center()).manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2").arg(box.Centre.x()).arg(box.Centre.y())));
  }
  form.move(form.pos() + QPoint(-70, 50));
  QTRY_VERIFY(form.frameGeometry().center() != screenCentre);
  ChooseItem(form.Controls().SelectMidiComboBox, 0);
  QTRY_COMPARE(shown.size(), std::size_t{3});
  QVERIFY2((shown[2].Centre - form.frameGeometry().center()).manhattanLength() <= 2,
           qPrintable(QStringLiteral("%1,%2 for window at %3,%4")
                          .arg(shown[2].Centre.x())
                          .arg(shown[2].Centre.y())
                          .arg(form.frameGeometry().center().x())
                          .arg(form.frameGeometry().center().y())));
  closer.stop();
  fixture.RecordMessages();
}

void TEditorUsabilityTest::picturesFollowTheTheme_data() {
  QTest::addColumn<QColor>("window");
  QTest::addColumn<QColor>("text");
  QTest::newRow("light") << QColor(240, 240, 240) << QColor(0, 0, 0);
  QTest::newRow("dark") << QColor(35, 38, 41) << QColor(239, 240, 241);
}

void TEditorUsabilityTest::picturesFollowTheTheme() {
  QFETCH(QColor, window);
  QFETCH(QColor, text);
  const QPalette old = QApplication::palette();
  QPalette theme = old;
  theme.setColor(QPalette::Window, window);
  theme.setColor(QPalette::WindowText, text);
  theme.setColor(QPalette::Base, window.darker(110));
  theme.setColor(QPalette::Text, text);
  theme.setColor(QPalette::Button, window);
  theme.setColor(QPalette::ButtonText, text);
  QApplication::setPalette(theme);

  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  QTest::mouseClick(form.Controls().TwoBarsCheckBox, Qt::LeftButton);  // shows bar line 3
  QVERIFY(form.Controls().BarLines[3]->isVisible());
  const QImage image = form.grab().toImage();
  QApplication::setPalette(old);

  // Rows 0-1 and 3-4 of an underline are its lines, row 2 is the gap.
  const QPoint underline = form.Controls().BeatUnderlines[2][1]->pos();
  for (int x : {0, 20, 40}) {
    const QColor line = image.pixelColor(underline + QPoint(x, 0));
    const QColor gap = image.pixelColor(underline + QPoint(x, 2));
    QCOMPARE(gap, window);
    QCOMPARE(line, text);
    QCOMPARE(image.pixelColor(underline + QPoint(x, 4)), text);
  }
  const QPoint bar = form.Controls().BarLines[3]->pos();
  for (int y : {0, 100, 191}) QCOMPARE(image.pixelColor(bar + QPoint(1, y)), text);
}

void TEditorUsabilityTest::failedSaveGivesTheReasonInChinese_data() {
  QTest::addColumn<bool>("folderMissing");
  QTest::addColumn<QString>("reason");
  QTest::newRow("no such folder") << true << Utf8("文件或文件夹不存在");
  QTest::newRow("file is a folder") << false << Utf8("这是一个文件夹");
}

void TEditorUsabilityTest::failedSaveGivesTheReasonInChinese() {
  QFETCH(bool, folderMissing);
  QFETCH(QString, reason);
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  if (folderMissing)
    fixture.MoveFolderAway();
  else
    std::filesystem::remove(fixture.DrumStylesFile()),
        std::filesystem::create_directory(fixture.DrumStylesFile());
  QTest::mouseClick(form.Controls().SaveButton, Qt::LeftButton);
  QCOMPARE(fixture.Messages.size(), std::size_t{1});
  const QString text = fixture.Messages.front().Text;
  const qsizetype at = text.indexOf(Utf8("原因："));
  QVERIFY2(at >= 0, qPrintable(text));
  const QString shown = text.mid(at);
  QVERIFY2(shown.contains(reason), qPrintable(text));
  // No word of the C library's English.
  for (QChar c : shown) QVERIFY2(!c.isLetter() || c.unicode() > 0x7F, qPrintable(text));
}

QTEST_MAIN(TEditorUsabilityTest)
#include "EditorUsabilityTest.moc"
