// Unsaved work in the editor window: the title's mark while drum styles
// differ from DrumStyles.cfg, and the question before the window closes with
// them, answered by a click on the real box.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <filesystem>

#include "AppTestSupport.h"
#include "app/ComparableDrumStyle.h"
#include "styles/DrumStyleFile.h"
#include "styles/Presets.h"
#include "styles/ProgramFolder.h"

namespace {

const TDrumStyleType kFour = MakeDrumStyle(
    "Four", 4, false, {"X--- X--- X--- X---", "X-X- -XXX ---- ----", "XXXX ---- ---- ----"}, 2);
const TDrumStyleType kThree =
    MakeDrumStyle("Three", 3, false, {"X--- X--- X---", "-X-- -X-- -X--"}, 1);

QString Utf8(const char* text) { return QString::fromUtf8(text); }
const QString kTitle = Utf8("Velmora鼓点编辑器");
const QString kMarkedTitle = Utf8("Velmora鼓点编辑器*");

// Creates the editor and waits until its window is active, because Undo and Redo send their keys
// to the window handle and reach the editor only through the active window. A window that never
// becomes active only logs a warning, so the test runs on and fails at its later comparisons.
TEditDrumStyleForm& CreateActive(TEditorFixture& fixture) {
  TEditDrumStyleForm& form = fixture.Create();
  form.activateWindow();
  if (!QTest::qWaitForWindowActive(&form)) qWarning("window not active");
  return form;
}

void Undo(QWidget& window) {
  // Sends Ctrl+Z as a key press to the window handle, so it goes through the editor's shortcuts
  // the way a user's key would. Redo does the same with Ctrl+Y.
  QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
}
void Redo(QWidget& window) {
  QTest::keyClick(window.windowHandle(), Qt::Key_Y, Qt::ControlModifier);
}

// Slot k of a DrumStyles.cfg image.
TDrumStyleType FileSlot(const std::string& bytes, int k) {
  TDrumStyleType d{};
  // Copies one record's worth of bytes from the slot's offset, so the image must reach past that
  // slot's end.
  std::memcpy(&d, bytes.data() + DrumStyleFileOffset(k), sizeof d);
  return d;
}

bool SameDrumStyle(const TDrumStyleType& a, const TDrumStyleType& b) {
  // Compares the ComparableDrumStyle forms of the two records byte for byte, not the records as
  // they stand, unlike the SameBytes checks on raw records.
  return SameBytes(ComparableDrumStyle(a), ComparableDrumStyle(b));
}

// Answers the save question with a mouse click on one of its buttons as soon
// as it shows, and keeps what it asked.
class TSaveQuestionAnswer {
 public:
  // close() blocks inside the modal box's own event loop, and this 10 ms timer fires inside that
  // loop. So the answerer must exist before close() is called, and it keeps polling until it is
  // destroyed.
  explicit TSaveQuestionAnswer(const char* button) : Button(QString::fromLatin1(button)) {
    Timer.setInterval(10);
    QObject::connect(&Timer, &QTimer::timeout, [this] { Answer(); });
    Timer.start();
  }

  // Counts the questions answered. The tests expect exactly one per close that has unsaved slots,
  // and none otherwise.
  int Asked = 0;
  QString Caption;
  QString Text;
  QStringList Buttons;
  QPoint Centre;

 private:
  void Answer() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Returns on any other modal widget, on a box not yet shown, or on a box with a different
    // object name, and tries again 10 ms later.
    if (box == nullptr || !box->isVisible()) return;
    if (box->objectName() != QStringLiteral("SaveQuestion")) return;
    ++Asked;
    Caption = box->windowTitle();
    Text = box->text();
    // Kept so a test can check that the box sits centred over the editor.
    Centre = box->frameGeometry().center();
    Buttons.clear();
    for (QAbstractButton* button : box->buttons()) Buttons << button->text();
    // Finds the button by object name, such as SaveButton. With no match it rejects the box
    // instead, so close() still returns and the test cannot hang.
    auto* chosen = box->findChild<QPushButton*>(Button);
    if (chosen == nullptr) {
      box->reject();
      return;
    }
    // A real mouse click, so the answer takes the same path as a user's click.
    QTest::mouseClick(chosen, Qt::LeftButton);
  }

  QString Button;
  QTimer Timer;
};

}  // namespace

// Each private slot is one test, and each slot ending in _data supplies the rows for the slot of
// the same name.
class TUnsavedWorkTest : public QObject {
  Q_OBJECT

 private slots:
  void showingDoesNotMarkTheTitle_data();
  void showingDoesNotMarkTheTitle();
  void titleMarkFollowsTheEdits();
  void saveButtonSavesItsSlot();
  void firstSaveWithoutAFileSavesEverySlot();
  void closingWithNothingUnsavedAsksNothing();
  void closeQuestion_data();
  void closeQuestion();
  void failedSaveOnCloseKeepsTheWindowOpen_data();
  void failedSaveOnCloseKeepsTheWindowOpen();
};

void TUnsavedWorkTest::showingDoesNotMarkTheTitle_data() {
  QTest::addColumn<bool>("oddFile");
  QTest::newRow("presets") << false;
  QTest::newRow("odd records in the file") << true;
}

// Showing the editor normalises records in memory: odd fields, or a preset whose tracks stop on
// steps they do not play. Those rewrites must not count as unsaved work.
void TUnsavedWorkTest::showingDoesNotMarkTheTitle() {
  QFETCH(bool, oddFile);
  TEditorFixture fixture;
  std::vector<TDrumStyleType> onDisk;
  if (oddFile) {
    TDrumStyleType odd = kFour;
    odd.Tracks[0].Stop[1] = 1;  // a stop flag without its play flag
    odd.Tracks[1].Volume = 12;  // beyond the volume field
    odd.Tracks[2].Note = 90;    // not in the drum list
    odd.Tracks[3].Enabled = 7;
    odd.TwoBars = 5;
    odd.Name.Chars[20] = 'z';  // after the name's end
    TDrumStyleType fiveBeats = kThree;
    fiveBeats.Beats = 5;  // shows "None"
    onDisk = {odd, fiveBeats};
    fixture.WriteDrumStyleFile(onDisk);
  } else {
    // The first preset's tracks stop on steps they do not play.
    onDisk = {PresetStyles()[0].Main.Percuss};
  }
  // Created without waiting for activation, because this test sends no keys.
  TEditDrumStyleForm& form = fixture.Create();
  // Shows every slot in turn; none of them may mark the title.
  for (int k = 0; k < kDrumStyleCount; ++k) {
    ChooseItem(form.Controls().SelectDrumStyleComboBox, k);
    QCOMPARE(form.windowTitle(), kTitle);
  }
  // Empty, even though the loop below shows that memory and disk differ for every record written.
  QVERIFY(form.UnsavedDrumStyles().empty());
  // Showing did rewrite them in memory.
  for (std::size_t k = 0; k < onDisk.size(); ++k)
    QVERIFY(!SameBytes(form.DrumStyleBank().DrumStyles[k], onDisk[k]));
  // Two clicks on the start button leave the title unmarked too.
  QTest::mouseClick(form.Controls().StartButton, Qt::LeftButton);
  QTest::mouseClick(form.Controls().StartButton, Qt::LeftButton);
  QCOMPARE(form.windowTitle(), kTitle);
}

void TUnsavedWorkTest::titleMarkFollowsTheEdits() {
  TEditorFixture fixture;
  fixture.WriteDrumStyleFile({kFour, kThree});
  TEditDrumStyleForm& form = CreateActive(fixture);
  QCOMPARE(form.windowTitle(), kTitle);

  // An edit not committed counts; choosing a drum style discards it, and
  // with it the mark.
  QTest::mouseClick(form.Controls().IncludeCheckBoxes[4], Qt::LeftButton);
  QCOMPARE(form.windowTitle(), kMarkedTitle);
  // Slot 0 is the one shown, so the click marks slot 0 even though it is not committed.
  QCOMPARE(form.UnsavedDrumStyles(), std::vector<int>{0});
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 1);
  QCOMPARE(form.windowTitle(), kTitle);
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 0);
  QCOMPARE(form.windowTitle(), kTitle);

  form.Controls().RemarkEdit->setFocus();
  form.Controls().RemarkEdit->end(false);
  QTest::keyClicks(form.Controls().RemarkEdit, "s");
  QCOMPARE(form.windowTitle(), kMarkedTitle);
  // The title follows the content, not the number of edits: typing "s" and erasing it restores the
  // file's remark and drops the mark.
  QTest::keyClick(form.Controls().RemarkEdit, Qt::Key_Backspace);
  QCOMPARE(form.windowTitle(), kTitle);

  // Toggles one pattern cell; the same call again toggles it back.
  ClickPattern(form, 0, 10);
  QCOMPARE(form.windowTitle(), kMarkedTitle);
  Undo(form);
  // The undo returns slot 0 to what the file holds.
  QCOMPARE(form.windowTitle(), kTitle);
  // The redo commits the step ...
  Redo(form);
  QCOMPARE(form.windowTitle(), kMarkedTitle);
  // ... which the shown drum style, toggled back, no longer holds.
  ClickPattern(form, 0, 10);
  QCOMPARE(form.windowTitle(), kTitle);
  // Choosing a drum style discards that, and the committed step counts again.
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 1);
  QCOMPARE(form.UnsavedDrumStyles(), std::vector<int>{0});
  QCOMPARE(form.windowTitle(), kMarkedTitle);

  // A committed change stays unsaved whichever drum style is shown.
  QTest::mouseClick(form.Controls().TwoBarsCheckBox, Qt::LeftButton);
  // Slot 1 was shown while TwoBars was clicked, so it joins slot 0; the list is in ascending slot
  // order.
  QCOMPARE(form.UnsavedDrumStyles(), (std::vector<int>{0, 1}));
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 0);
  QCOMPARE(form.UnsavedDrumStyles(), (std::vector<int>{0, 1}));
  Undo(form);
  // The undo acts on the shown slot 0, so slot 1's change remains and the title stays marked.
  QCOMPARE(form.UnsavedDrumStyles(), std::vector<int>{1});
  QCOMPARE(form.windowTitle(), kMarkedTitle);
}

void TUnsavedWorkTest::saveButtonSavesItsSlot() {
  TEditorFixture fixture;
  fixture.WriteDrumStyleFile({kFour, kThree});
  TEditDrumStyleForm& form = CreateActive(fixture);
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 1);
  QTest::mouseClick(form.Controls().TwoBarsCheckBox, Qt::LeftButton);
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 0);
  ClickPattern(form, 0, 10);
  QCOMPARE(form.UnsavedDrumStyles(), (std::vector<int>{0, 1}));

  QTest::mouseClick(form.Controls().SaveButton, Qt::LeftButton);
  // Save writes only the shown slot, which is slot 0 here.
  QCOMPARE(form.UnsavedDrumStyles(), std::vector<int>{1});
  QCOMPARE(form.windowTitle(), kMarkedTitle);
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 1);
  QTest::mouseClick(form.Controls().SaveButton, Qt::LeftButton);
  QCOMPARE(form.windowTitle(), kTitle);
  QVERIFY(fixture.Messages.empty());
  const std::string bytes = ReadFileBytes(fixture.DrumStylesFile());
  // The file's slots match memory exactly, byte for byte.
  QVERIFY(SameBytes(FileSlot(bytes, 0), form.DrumStyleBank().DrumStyles[0]));
  QVERIFY(SameBytes(FileSlot(bytes, 1), form.DrumStyleBank().DrumStyles[1]));
  QCOMPARE(FileSlot(bytes, 1).TwoBars, 1);

  // An undo after the save makes the slot differ from the file again.
  Undo(form);
  QCOMPARE(form.windowTitle(), kMarkedTitle);
  QCOMPARE(form.UnsavedDrumStyles(), std::vector<int>{1});
}

void TUnsavedWorkTest::firstSaveWithoutAFileSavesEverySlot() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  QTest::mouseClick(form.Controls().TwoBarsCheckBox, Qt::LeftButton);
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 3);
  // Picks an index other than the current one (2, or 3 when it is already 2), so the choice is a
  // real change.
  ChooseItem(form.Controls().TimeSignatureComboBox,
             form.Controls().TimeSignatureComboBox->currentIndex() == 2 ? 3 : 2);
  QCOMPARE(form.UnsavedDrumStyles(), (std::vector<int>{0, 3}));
  QTest::mouseClick(form.Controls().SaveButton, Qt::LeftButton);
  // The whole bank went to the new file.
  QCOMPARE(form.windowTitle(), kTitle);
  QVERIFY(form.UnsavedDrumStyles().empty());
  const std::string bytes = ReadFileBytes(fixture.DrumStylesFile());
  // With no file yet, the save writes the whole bank rather than a single slot.
  QCOMPARE(bytes.size(), sizeof(TDrumStyleBankType));
  QVERIFY(SameBytes(FileSlot(bytes, 0), form.DrumStyleBank().DrumStyles[0]));
  QCOMPARE(FileSlot(bytes, 0).TwoBars, 1);
}

void TUnsavedWorkTest::closingWithNothingUnsavedAsksNothing() {
  TEditorFixture fixture;
  fixture.WriteDrumStyleFile({kFour, kThree});
  TEditDrumStyleForm& form = CreateActive(fixture);
  const std::string before = ReadFileBytes(fixture.DrumStylesFile());
  ClickPattern(form, 0, 10);
  QTest::mouseClick(form.Controls().TwoBarsCheckBox, Qt::LeftButton);
  // Two undos revert both edits, so nothing differs from the file.
  Undo(form);
  Undo(form);
  // Set to cancel, so if a question did show, close() would fail.
  TSaveQuestionAnswer answer("CancelButton");
  QVERIFY(form.close());
  QVERIFY(!form.isVisible());
  QCOMPARE(answer.Asked, 0);
  QCOMPARE(ReadFileBytes(fixture.DrumStylesFile()), before);
}

void TUnsavedWorkTest::closeQuestion_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<bool>("closes");
  QTest::addColumn<bool>("saves");
  QTest::newRow("save") << QStringLiteral("SaveButton") << true << true;
  QTest::newRow("don't save") << QStringLiteral("DontSaveButton") << true << false;
  QTest::newRow("cancel") << QStringLiteral("CancelButton") << false << false;
}

void TUnsavedWorkTest::closeQuestion() {
  QFETCH(QString, button);
  QFETCH(bool, closes);
  QFETCH(bool, saves);
  TEditorFixture fixture;
  // Three slots, so slot 2 is an untouched copy of kFour that must stay out of the question and
  // keep its bytes.
  fixture.WriteDrumStyleFile({kFour, kThree, kFour});
  TEditDrumStyleForm& form = CreateActive(fixture);
  const std::string before = ReadFileBytes(fixture.DrumStylesFile());
  // Slot 2 committed; slot 1 shown with an edit that is not.
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 1);
  QTest::mouseClick(form.Controls().TwoBarsCheckBox, Qt::LeftButton);
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 0);
  ClickPattern(form, 0, 10);
  // Reads the controls, which include the pattern click that is not yet committed.
  const TDrumStyleType shown = form.ReadDrumStyle();
  const TDrumStyleType second = form.DrumStyleBank().DrumStyles[1];

  TSaveQuestionAnswer answer(button.toLatin1().constData());
  QCOMPARE(form.close(), closes);
  QCOMPARE(answer.Asked, 1);
  QCOMPARE(answer.Caption, kTitle);
  // The question lists the unsaved slots numbered from 1, each with its name.
  QVERIFY2(answer.Text.contains(Utf8("1: Four\n2: Three")), qPrintable(answer.Text));
  QVERIFY(!answer.Text.contains(Utf8("3: ")));
  QCOMPARE(answer.Buttons.size(), 3);
  for (const char* text : {"保存", "不保存", "取消"}) QVERIFY(answer.Buttons.contains(Utf8(text)));
  // The box is centred on the editor, to within 2 pixels.
  QVERIFY((answer.Centre - form.frameGeometry().center()).manhattanLength() <= 2);
  QCOMPARE(form.isVisible(), !closes);
  QVERIFY(fixture.Messages.empty());

  const std::string after = ReadFileBytes(fixture.DrumStylesFile());
  if (!saves) {
    QCOMPARE(after, before);
  } else {
    QCOMPARE(after.size(), before.size());
    QVERIFY(SameDrumStyle(FileSlot(after, 0), shown));
    QVERIFY(SameDrumStyle(FileSlot(after, 1), second));
    // Everything from slot 2 on is left exactly as it was on disk.
    QVERIFY(std::memcmp(after.data() + DrumStyleFileOffset(2),
                        before.data() + DrumStyleFileOffset(2),
                        before.size() - DrumStyleFileOffset(2)) == 0);
    QVERIFY(form.UnsavedDrumStyles().empty());
  }
  if (!closes) {
    // Still editing, the edit still not committed.
    QCOMPARE(form.windowTitle(), kMarkedTitle);
    QVERIFY(SameDrumStyle(form.ReadDrumStyle(), shown));
    // After a cancel the uncommitted edit is still only on screen; the current record still equals
    // kFour.
    QVERIFY(SameDrumStyle(form.CurrentDrumStyle(), kFour));
  }
}

void TUnsavedWorkTest::failedSaveOnCloseKeepsTheWindowOpen_data() {
  QTest::addColumn<QString>("fault");
  QTest::newRow("file replaced by a folder") << QStringLiteral("folder");
  QTest::newRow("read-only file") << QStringLiteral("read-only");
  QTest::newRow("no file, folder gone") << QStringLiteral("missing");
}

void TUnsavedWorkTest::failedSaveOnCloseKeepsTheWindowOpen() {
  QFETCH(QString, fault);
  namespace fs = std::filesystem;
  TEditorFixture fixture;
  // In the "missing" row no file is written, so the save would have to create one.
  if (fault != QStringLiteral("missing")) fixture.WriteDrumStyleFile({kFour, kThree});
  TEditDrumStyleForm& form = CreateActive(fixture);
  QTest::mouseClick(form.Controls().TwoBarsCheckBox, Qt::LeftButton);
  const fs::path file = fixture.DrumStylesFile();
  const fs::path missing = fixture.Folder();
  std::string before;
  if (fault == QStringLiteral("folder")) {
    fs::remove(file);
    // Puts a directory at the file's path, so the save cannot open it as a file.
    fs::create_directory(file);
  } else if (fault == QStringLiteral("read-only")) {
    before = ReadFileBytes(file);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  } else {
    // With the folder moved away, the error must name the folder rather than the file.
    fixture.MoveFolderAway();
  }

  {
    // The scope destroys this answerer, and its timer with it, before the second close. The second
    // close's count is then only its own.
    TSaveQuestionAnswer answer("SaveButton");
    QVERIFY(!form.close());
    QCOMPARE(answer.Asked, 1);
  }
  QVERIFY(form.isVisible());
  QCOMPARE(form.windowTitle(), kMarkedTitle);
  QCOMPARE(form.UnsavedDrumStyles(), std::vector<int>{0});
  // A failed save shows exactly one error message and keeps the slot unsaved.
  QCOMPARE(fixture.Messages.size(), std::size_t{1});
  const QString text = fixture.Messages.front().Text;
  const fs::path named = fault == QStringLiteral("missing") ? missing : file;
  QVERIFY2(text.contains(QString::fromStdString(named.string())), qPrintable(text));
  QVERIFY(text.contains(Utf8("原因：")));
  // Text must follow the label, so the reason is never left blank.
  QVERIFY(!text.endsWith(Utf8("原因：")));
  // The failed save left the fault as it found it: the directory is still there, the read-only
  // bytes are unchanged, and no folder was created.
  if (fault == QStringLiteral("folder")) QVERIFY(fs::is_directory(file));
  if (fault == QStringLiteral("read-only")) QCOMPARE(ReadFileBytes(file), before);
  if (fault == QStringLiteral("missing")) QVERIFY(!fs::exists(missing));

  // With the fault gone, the next close saves and closes.
  if (fault == QStringLiteral("folder")) fs::remove(file);
  // Gives the owner write access back, so the next save can write the file.
  if (fault == QStringLiteral("read-only"))
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  if (fault == QStringLiteral("missing")) fixture.MoveFolderBack();
  TSaveQuestionAnswer answer("SaveButton");
  QVERIFY(form.close());
  QCOMPARE(answer.Asked, 1);
  QCOMPARE(FileSlot(ReadFileBytes(file), 0).TwoBars, 1);
  // Still one message, so the second save reported no error.
  QCOMPARE(fixture.Messages.size(), std::size_t{1});
}

// QTEST_MAIN creates the QApplication and runs each test slot in declaration order.
QTEST_MAIN(TUnsavedWorkTest)
#include "UnsavedWorkTest.moc"
