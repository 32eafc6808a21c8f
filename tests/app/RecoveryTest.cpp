// Edits that survive an editor that never closed: the recovery file beside
// DrumStyles.cfg follows the unsaved drum styles, goes with a normal close,
// and is offered at the next start (恢复 or 丢弃); a damaged one is ignored.
// The last test kills an editor process with SIGKILL after its edits and
// takes them back in a new window on the same folder.

#include <signal.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "AppTestSupport.h"
#include "app/ComparableDrumStyle.h"
#include "app/CrashRecovery.h"
#include "app/EditorServices.h"
#include "app/QtMainThread.h"
#include "styles/DataFolderLock.h"
#include "styles/DataFolders.h"
#include "styles/DrumStyleFile.h"
#include "styles/ProgramFolder.h"
#include "styles/RecoveryFile.h"

namespace fs = std::filesystem;

namespace {

// main compares argv[1] with this option and, when four arguments are given, runs EditUntilKilled
// instead of the tests; killedEditorsEditsComeBack starts this same executable with it, a data
// folder and a file path.
constexpr char kChildOption[] = "--edit-until-killed";

// Two fixture drum styles that most tests write as slots 0 and 1 of DrumStyles.cfg; typing "k" at
// the end of the description field turns the slot 0 name "Four" into "Fourk", which the tests
// later look for.
const TDrumStyleType kFour = MakeDrumStyle(
    "Four", 4, false, {"X--- X--- X--- X---", "X-X- -XXX ---- ----", "XXXX ---- ---- ----"}, 2);
const TDrumStyleType kThree =
    MakeDrumStyle("Three", 3, false, {"X--- X--- X---", "-X-- -X-- -X--"}, 1);

// The Chinese texts in this file are UTF-8, so they are read with fromUtf8 to reach the widgets'
// strings unchanged.
QString Utf8(const char* text) { return QString::fromUtf8(text); }
const QString kTitle = Utf8("Velmora鼓点编辑器");
// The same title with a trailing "*" is how the window shows that it holds unsaved drum styles;
// tests compare against both titles.
const QString kMarkedTitle = Utf8("Velmora鼓点编辑器*");

// Key clicks such as Undo's Ctrl+Z only reach an active window; a window that never activates is
// only warned about, and the test goes on.
TEditDrumStyleForm& Activate(TEditDrumStyleForm& form) {
  form.activateWindow();
  if (!QTest::qWaitForWindowActive(&form)) qWarning("window not active");
  return form;
}

// Sent to the window handle rather than a widget, so the shortcut goes through the window's own
// shortcut handling.
void Undo(QWidget& window) {
  QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
}

// What the window holds of its unsaved drum styles: the shown one as its
// controls hold it.
std::vector<TRecoveredDrumStyle> WorkingCopies(TEditDrumStyleForm& form) {
  // The shown slot is read from the controls because edits not yet committed, like the typed "k",
  // are only there and not in the bank; the order follows UnsavedDrumStyles.
  std::vector<TRecoveredDrumStyle> copies;
  const int shown = form.Controls().SelectDrumStyleComboBox->currentIndex();
  for (int k : form.UnsavedDrumStyles())
    copies.push_back({k, k == shown ? form.ReadDrumStyle() : form.DrumStyleBank().DrumStyles[k]});
  return copies;
}

bool Same(const std::vector<TRecoveredDrumStyle>& a, const std::vector<TRecoveredDrumStyle>& b) {
  // Compared through their serialised bytes, so two lists match only when they encode identically.
  return RecoveryFileBytes(a) == RecoveryFileBytes(b);
}

// Whether folder's recovery file holds exactly the window's working copies.
bool RecoveryHolds(const fs::path& folder, const std::vector<TRecoveredDrumStyle>& copies) {
  // An empty result, for a missing or unreadable file, makes this false.
  const auto read = ReadRecoveryFile(folder);
  return read && Same(*read, copies);
}

bool Exists(const fs::path& file) {
  // symlink_status with an error code never throws; on an error it reports no file, and a link
  // counts as present even when its target is gone.
  std::error_code ec;
  return fs::exists(fs::symlink_status(file, ec));
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
  // Truncates first, so the file holds exactly these bytes, even when they are shorter than
  // before.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Slot k of a DrumStyles.cfg image.
TDrumStyleType FileSlot(const std::string& bytes, int k) {
  TDrumStyleType d{};
  // Copies sizeof(TDrumStyleType) bytes starting at DrumStyleFileOffset(k); the image must reach
  // at least that far.
  std::memcpy(&d, bytes.data() + DrumStyleFileOffset(k), sizeof d);
  return d;
}

bool SameBanks(const TDrumStyleBankType& a, const TDrumStyleBankType& b) {
  // memcmp compares the whole bank byte for byte, padding included.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The bank a window shows for a DrumStyles.cfg holding leadingSlots, with no
// recovery file beside it.
TDrumStyleBankType BankOfFile(const std::vector<TDrumStyleType>& leadingSlots) {
  // A fixture of its own loads the file through the same path a window uses, so the expected bank
  // is what the tested window should show when no recovery question applies.
  TEditorFixture fixture;
  fixture.WriteDrumStyleFile(leadingSlots);
  return fixture.Create().DrumStyleBank();
}

// Answers a box of the given name with a click on one of its buttons (or
// with Escape, for "Escape") as soon as it shows, and keeps what it asked.
class TBoxAnswer {
 public:
  // It polls every 10 ms, which needs a running event loop: a modal box's own loop, a QTRY wait or
  // qWaitFor. So it must be built before the box is raised, as the tests do before Create or
  // close.
  TBoxAnswer(const char* box, const char* button)
      : Box(QString::fromLatin1(box)), Button(QString::fromLatin1(button)) {
    Timer.setInterval(10);
    QObject::connect(&Timer, &QTimer::timeout, [this] { Answer(); });
    Timer.start();
  }

  // Counts each tick that found a matching box; answering closes the box, so a single question
  // gives 1.
  int Asked = 0;
  QString Text;
  QStringList Buttons;
  QPoint Centre;

 private:
  void Answer() {
    // Only the active modal box is looked at, and only when its object name matches; other boxes
    // are left alone.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || box->objectName() != Box) return;
    ++Asked;
    Text = box->text();
    Centre = box->frameGeometry().center();
    Buttons.clear();
    for (QAbstractButton* button : box->buttons()) Buttons << button->text();
    // The "Escape" rows check what the box does on Escape, which for the recovery question is
    // expected to restore.
    if (Button == QStringLiteral("Escape")) {
      QTest::keyClick(box, Qt::Key_Escape);
      return;
    }
    // The button is found by its object name, not its text; an unknown name rejects the box
    // instead.
    auto* chosen = box->findChild<QPushButton*>(Button);
    if (chosen == nullptr) {
      box->reject();
      return;
    }
    QTest::mouseClick(chosen, Qt::LeftButton);
  }

  QString Box;
  QString Button;
  QTimer Timer;
};

// Edits of three kinds: slot 1 committed (two bars), slot 0 with a step and
// its description typed and not committed.
void EditSlotsZeroAndOne(TEditDrumStyleForm& form) {
  // Choosing slot 0 after the two-bars click is what commits slot 1's change; slot 0 keeps its
  // pattern step and the "k" only in the controls, so UnsavedDrumStyles gives {0, 1}.
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 1);
  QTest::mouseClick(form.Controls().TwoBarsCheckBox, Qt::LeftButton);
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 0);
  ClickPattern(form, 0, 10);
  form.Controls().RemarkEdit->setFocus();
  form.Controls().RemarkEdit->end(false);
  QTest::keyClicks(form.Controls().RemarkEdit, "k");
}

// Three drum styles, as a window gives them back, for slots 0, 1 and 4.
std::vector<TRecoveredDrumStyle> SomeRecoveredDrumStyles() {
  // Slots 0, 1 and 4 appear one-based in the questions as "1: Zero", "2: One" and "5: Four again";
  // slot 4 lies past the two slots the fixture file writes.
  return {
      {0, ComparableDrumStyle(
              MakeDrumStyle("Zero", 4, true, {"X-X- X-X- X-X- X-X- XXXX ---- ---- ----"}, 1))},
      {1, ComparableDrumStyle(MakeDrumStyle("One", 3, false, {"XX-- XX-- XX--", "--X- --X-"}, 2))},
      {4, ComparableDrumStyle(MakeDrumStyle("Four again", 2, false, {"X--- --X-"}, 1))},
  };
}

// The child process: the window the way the program's entry builds it, on
// the data folder given, with edits through its controls; once the recovery
// file holds them, their records go to expectedFile and "ready" to standard
// output, and the child waits to be killed.
int EditUntilKilled(const char* dataDir, const char* expectedFile) {
  // Built the way the program's entry builds it, with the data folder resolved from the program
  // folder and the given path, so the recovery file is written by the real writer.
  TEditorServices services;
  TQtMainThread mainThread(services);
  TRecordingDevice devices({"Recording Synth"});
  const TDataFolders folders =
      ResolveDataFolders(GatherDataFolderFacts(ProgramFolder(), fs::path(dataDir)));
  TEditDrumStyleForm form(TEditorSetup{services, devices, nullptr, &mainThread, folders});
  form.show();
  // The return codes 3, 4 and 5 tell apart where the child stopped; the parent only sees that
  // "ready" never came.
  if (!QTest::qWaitForWindowExposed(&form)) return 3;
  Activate(form);
  EditSlotsZeroAndOne(form);
  const std::vector<TRecoveredDrumStyle> copies = WorkingCopies(form);
  if (copies.size() != 2) return 4;
  // Waits up to 60 s for the delayed write of the recovery file to catch up with the edits.
  if (!QTest::qWaitFor([&] { return RecoveryHolds(folders.DrumStyles, copies); }, 60000)) return 5;
  // The expected records are written before "ready", so they are complete once the parent reads
  // that line and kills the child.
  WriteBytes(expectedFile, RecoveryFileBytes(copies));
  std::fputs("ready\n", stdout);
  // Standard output is a pipe here and buffered, so it is flushed for the parent to see "ready" at
  // once.
  std::fflush(stdout);
  // The event loop keeps the window alive until SIGKILL; it is not expected to return.
  return QApplication::exec();
}

}  // namespace

class TRecoveryTest : public QObject {
  Q_OBJECT

 private slots:
  void recoveryFileFollowsTheUnsavedDrumStyles();
  void closingRemovesIt_data();
  void closingRemovesIt();
  void leftFileIsOffered_data();
  void leftFileIsOffered();
  void onlyWhatStillDiffersIsOffered();
  void damagedFileIsIgnored_data();
  void damagedFileIsIgnored();
  void anotherEditorKeepsItsFile();
  void killedEditorsEditsComeBack();
};

// The DrumStyles.cfg bytes are kept to show that only the recovery file changes; Owner tells that
// this window holds the folder and so writes it.
void TRecoveryTest::recoveryFileFollowsTheUnsavedDrumStyles() {
  TEditorFixture fixture;
  fixture.WriteDrumStyleFile({kFour, kThree});
  TEditDrumStyleForm& form = Activate(fixture.Create());
  const std::string drumStyles = ReadFileBytes(fixture.DrumStylesFile());
  const fs::path file = fixture.Folder() / kRecoveryFileName;
  QVERIFY(form.Recovery().Owner());
  QVERIFY(!Exists(file));

  // Edits not committed count, the description's typing too.
  QElapsedTimer sinceEdit;
  // Times how long after the edits the file appears, only for the log.
  sinceEdit.start();
  EditSlotsZeroAndOne(form);
  QCOMPARE(form.UnsavedDrumStyles(), (std::vector<int>{0, 1}));
  QTRY_VERIFY(RecoveryHolds(fixture.Folder(), WorkingCopies(form)));
  qInfo("recovery file written %lld ms after the edits",
        static_cast<long long>(sinceEdit.elapsed()));
  // front() is slot 0, whose name carries the typed "k".
  QCOMPARE(ReadRecoveryFile(fixture.Folder())->front().DrumStyle.Name.Utf8(), "Fourk");

  // Taken back to the file, slot by slot: the file follows, then goes.
  QTest::keyClick(form.Controls().RemarkEdit, Qt::Key_Backspace);
  // Backspace removes the "k", and clicking the same step again toggles it back, so slot 0 matches
  // the file and leaves the unsaved list.
  ClickPattern(form, 0, 10);
  QCOMPARE(form.UnsavedDrumStyles(), std::vector<int>{1});
  QTRY_VERIFY(RecoveryHolds(fixture.Folder(), WorkingCopies(form)));
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 1);
  // Ctrl+Z on slot 1 undoes the two-bars click; with nothing unsaved the recovery file is removed,
  // which happens later, hence QTRY.
  Undo(form);
  QVERIFY(form.UnsavedDrumStyles().empty());
  QTRY_VERIFY(!Exists(file));
  QCOMPARE(ReadFileBytes(fixture.DrumStylesFile()), drumStyles);
  QVERIFY(fixture.Messages.empty());
}

// how is either SaveDrumStyle, the save button without closing, or the object name of the close
// question's button; saves says slot 0 reaches DrumStyles.cfg, removed that the recovery file goes
// and the close is accepted.
void TRecoveryTest::closingRemovesIt_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<bool>("saves");
  QTest::addColumn<bool>("removed");
  QTest::newRow("保存鼓点") << QStringLiteral("SaveDrumStyle") << true << true;
  QTest::newRow("close, 保存") << QStringLiteral("SaveButton") << true << true;
  QTest::newRow("close, 不保存") << QStringLiteral("DontSaveButton") << false << true;
  QTest::newRow("close, 取消") << QStringLiteral("CancelButton") << false << false;
}

void TRecoveryTest::closingRemovesIt() {
  QFETCH(QString, how);
  QFETCH(bool, saves);
  QFETCH(bool, removed);
  TEditorFixture fixture;
  fixture.WriteDrumStyleFile({kFour, kThree});
  TEditDrumStyleForm& form = Activate(fixture.Create());
  const std::string before = ReadFileBytes(fixture.DrumStylesFile());
  const fs::path file = fixture.Folder() / kRecoveryFileName;
  ClickPattern(form, 0, 10);
  // Read before saving, to compare against slot 0 of the file afterwards.
  const TDrumStyleType edited = form.ReadDrumStyle();
  QTRY_VERIFY(RecoveryHolds(fixture.Folder(), WorkingCopies(form)));

  if (how == QStringLiteral("SaveDrumStyle")) {
    QTest::mouseClick(form.Controls().SaveButton, Qt::LeftButton);
    // The save button does not close the window; the file goes once nothing is unsaved, which is
    // not at once.
    QTRY_VERIFY(!Exists(file));
  } else {
    TBoxAnswer answer("SaveQuestion", how.toLatin1().constData());
    // close() returns false for the cancel row, and the window stays.
    QCOMPARE(form.close(), removed);
    QCOMPARE(answer.Asked, 1);
    // Closed: gone at once, with no writer left to bring it back.
    if (removed) QVERIFY(!Exists(file));
  }
  if (!removed) {
    QVERIFY(form.isVisible());
    // A cancelled close leaves the file holding the same working copies.
    QVERIFY(RecoveryHolds(fixture.Folder(), WorkingCopies(form)));
  }
  const std::string after = ReadFileBytes(fixture.DrumStylesFile());
  if (saves) {
    QVERIFY(SameBytes(FileSlot(after, 0), edited));
  } else {
    QCOMPARE(after, before);
  }
  QVERIFY(fixture.Messages.empty());
}

void TRecoveryTest::leftFileIsOffered_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<bool>("restores");
  QTest::newRow("恢复") << QStringLiteral("RestoreButton") << true;
  QTest::newRow("Escape restores") << QStringLiteral("Escape") << true;
  QTest::newRow("丢弃") << QStringLiteral("DiscardButton") << false;
}

void TRecoveryTest::leftFileIsOffered() {
  QFETCH(QString, button);
  QFETCH(bool, restores);
  // The expected bank comes from a separate fixture, before any recovery file exists.
  const TDrumStyleBankType fileBank = BankOfFile({kFour, kThree});
  TEditorFixture fixture;
  fixture.WriteDrumStyleFile({kFour, kThree});
  const std::string drumStyles = ReadFileBytes(fixture.DrumStylesFile());
  const std::vector<TRecoveredDrumStyle> left = SomeRecoveredDrumStyles();
  // An empty result from WriteRecoveryFile is taken as success here.
  QCOMPARE(WriteRecoveryFile(fixture.Folder(), left), std::string());
  const fs::path file = fixture.Folder() / kRecoveryFileName;

  // Built before Create, because the question is raised while the window starts.
  TBoxAnswer answer("RecoveryQuestion", button.toLatin1().constData());
  TEditDrumStyleForm& form = fixture.Create();
  QTRY_COMPARE(answer.Asked, 1);
  // Slot numbers in the text are one-based: slot 0 shows as "1: Zero" and slot 4 as "5: Four
  // again".
  QVERIFY2(answer.Text.contains(Utf8("\n1: Zero\n2: One\n5: Four again\n")),
           qPrintable(answer.Text));
  QCOMPARE(answer.Buttons.size(), 2);
  for (const char* text : {"恢复", "丢弃"}) QVERIFY(answer.Buttons.contains(Utf8(text)));
  // The question must sit centred on the window, within 2 pixels by Manhattan distance.
  QVERIFY((answer.Centre - form.frameGeometry().center()).manhattanLength() <= 2);
  QVERIFY(fixture.Messages.empty());
  // Offering the file never writes DrumStyles.cfg, whichever answer follows.
  QCOMPARE(ReadFileBytes(fixture.DrumStylesFile()), drumStyles);

  if (!restores) {
    // Discarding leaves the window as if no recovery file had been there, and the file is removed.
    QCOMPARE(form.windowTitle(), kTitle);
    QVERIFY(form.UnsavedDrumStyles().empty());
    QVERIFY(SameBanks(form.DrumStyleBank(), fileBank));
    QTRY_VERIFY(!Exists(file));
    return;
  }
  // Byte for byte, the shown one in the controls too, and unsaved.
  QCOMPARE(form.windowTitle(), kMarkedTitle);
  QCOMPARE(form.UnsavedDrumStyles(), (std::vector<int>{0, 1, 4}));
  for (const TRecoveredDrumStyle& d : left)
    QVERIFY(SameBytes(form.DrumStyleBank().DrumStyles[d.Slot], d.DrumStyle));
  // Slot 0 is the shown one, so the controls must hold left[0] too.
  QVERIFY(SameBytes(form.ReadDrumStyle(), left[0].DrumStyle));
  QCOMPARE(form.Controls().SelectDrumStyleComboBox->itemText(4), Utf8("5: Four again"));
  // After restoring, the file stays and holds exactly what was restored.
  QVERIFY(RecoveryHolds(fixture.Folder(), left));

  // The close question names them, and its 保存 writes them.
  TBoxAnswer save("SaveQuestion", "SaveButton");
  QVERIFY(form.close());
  QCOMPARE(save.Asked, 1);
  QVERIFY2(save.Text.contains(Utf8("1: Zero\n2: One\n5: Four again")), qPrintable(save.Text));
  const std::string saved = ReadFileBytes(fixture.DrumStylesFile());
  for (const TRecoveredDrumStyle& d : left)
    QVERIFY(SameBytes(FileSlot(saved, d.Slot), d.DrumStyle));
  QVERIFY(!Exists(file));
}

void TRecoveryTest::onlyWhatStillDiffersIsOffered() {
  TEditorFixture fixture;
  fixture.WriteDrumStyleFile({kFour, kThree});
  std::vector<TRecoveredDrumStyle> left = SomeRecoveredDrumStyles();
  // Slot 1 now equals what DrumStyles.cfg holds, so only slots 0 and 4 are offered, as "1: Zero"
  // and "5: Four again", and only they become unsaved.
  left[1].DrumStyle = kThree;  // saved since, as the file now holds it
  QCOMPARE(WriteRecoveryFile(fixture.Folder(), left), std::string());
  TBoxAnswer answer("RecoveryQuestion", "RestoreButton");
  TEditDrumStyleForm& form = fixture.Create();
  QTRY_COMPARE(answer.Asked, 1);
  QVERIFY2(answer.Text.contains(Utf8("\n1: Zero\n5: Four again\n")), qPrintable(answer.Text));
  QCOMPARE(form.UnsavedDrumStyles(), (std::vector<int>{0, 4}));
  QTRY_VERIFY(RecoveryHolds(fixture.Folder(), WorkingCopies(form)));
}

void TRecoveryTest::damagedFileIsIgnored_data() {
  QTest::addColumn<QByteArray>("bytes");
  const std::string whole = RecoveryFileBytes(SomeRecoveredDrumStyles());
  const auto row = [](const char* name, const std::string& bytes) {
    QTest::newRow(name) << QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
  };
  // Drops the last 100 bytes of a valid file.
  row("truncated", whole.substr(0, whole.size() - 100));
  row("cut after its header", whole.substr(0, kRecoveryHeaderSize));
  std::string damaged = whole;
  // Flips bit 4 of one byte 40 bytes past the header.
  damaged[kRecoveryHeaderSize + 40] ^= 0x10;
  row("a damaged byte", damaged);
  // Text in another format, not a recovery file at all.
  row("foreign", "[drum styles]\nslot=1\n");
  row("empty", "");
  // A file naming slot 999 with a checksum that matches.
  std::string farSlot = RecoveryFileBytes({SomeRecoveredDrumStyles()[0]});
  farSlot[kRecoveryHeaderSize] = static_cast<char>(999 & 0xFF);
  farSlot[kRecoveryHeaderSize + 1] = static_cast<char>(999 >> 8);
  const std::uint32_t crc =
      RecoveryChecksum(std::string_view(farSlot).substr(0, farSlot.size() - 4));
  for (int i = 0; i < 4; ++i) farSlot[farSlot.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
  row("slot 999", farSlot);
}

void TRecoveryTest::damagedFileIsIgnored() {
  QFETCH(QByteArray, bytes);
  const TDrumStyleBankType fileBank = BankOfFile({kFour, kThree});
  TEditorFixture fixture;
  fixture.WriteDrumStyleFile({kFour, kThree});
  const std::string drumStyles = ReadFileBytes(fixture.DrumStylesFile());
  const fs::path file = fixture.Folder() / kRecoveryFileName;
  // Written before the window starts, so its startup finds the damaged file.
  WriteBytes(file, bytes.toStdString());

  TBoxAnswer answer("RecoveryQuestion", "RestoreButton");
  TEditDrumStyleForm& form = Activate(fixture.Create());
  // The bank is what the file alone gives, the title unmarked, and no question is asked.
  QVERIFY(SameBanks(form.DrumStyleBank(), fileBank));
  QCOMPARE(form.windowTitle(), kTitle);
  // Not ours to keep: it goes, and the next edit writes a whole file.
  QTRY_VERIFY(!Exists(file));
  QCOMPARE(answer.Asked, 0);
  // The next edit writes a fresh file holding the working copies.
  ClickPattern(form, 0, 10);
  QTRY_VERIFY(RecoveryHolds(fixture.Folder(), WorkingCopies(form)));
  QCOMPARE(ReadFileBytes(fixture.DrumStylesFile()), drumStyles);
  QVERIFY(fixture.Messages.empty());
}

void TRecoveryTest::anotherEditorKeepsItsFile() {
  TEditorFixture fixture;
  fixture.WriteDrumStyleFile({kFour, kThree});
  const fs::path file = fixture.Folder() / kRecoveryFileName;
  QCOMPARE(WriteRecoveryFile(fixture.Folder(), SomeRecoveredDrumStyles()), std::string());
  const std::string left = ReadFileBytes(file);
  {
    // The other editor's lock, held as a running one holds it.
    TDataFolderLock other;
    // Taking the folder lock here first makes the window start without it, so it neither offers
    // nor removes nor rewrites the file, even with an unsaved edit and a close.
    QCOMPARE(other.Take(fixture.Folder()), flHeld);
    TBoxAnswer answer("RecoveryQuestion", "DiscardButton");
    TEditDrumStyleForm& form = Activate(fixture.Create());
    QVERIFY(!form.Recovery().Owner());
    ClickPattern(form, 0, 10);
    QCOMPARE(form.windowTitle(), kMarkedTitle);
    TBoxAnswer dontSave("SaveQuestion", "DontSaveButton");
    QVERIFY(form.close());
    QCOMPARE(answer.Asked, 0);
    // The file is byte for byte what was written before the window started.
    QCOMPARE(ReadFileBytes(file), left);
  }
  // Once that editor is gone, the next start offers its file.
  TBoxAnswer answer("RecoveryQuestion", "RestoreButton");
  TEditDrumStyleForm& form = fixture.Create();
  QTRY_COMPARE(answer.Asked, 1);
  QCOMPARE(form.UnsavedDrumStyles(), (std::vector<int>{0, 1, 4}));
}

void TRecoveryTest::killedEditorsEditsComeBack() {
  QTemporaryDir dir;
  const fs::path data = fs::path(dir.path().toStdString()) / "data";
  const fs::path expected = fs::path(dir.path().toStdString()) / "expected";
  fs::create_directory(data);
  // Supplies the services, devices and message record; the data folder itself is the temporary
  // one.
  TEditorFixture fixture;  // the settings folder and the message record
  std::vector<TDrumStyleType> leading{kFour, kThree};
  {
    // DrumStyles.cfg is built by hand in the separate data folder: a 128-character header holding
    // the signature, then slots 0 and 1.
    TShortString<128> header{};
    header.Assign(kDrumStyleFileSignature);
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    for (const TDrumStyleType& d : leading)
      bytes.append(reinterpret_cast<const char*>(&d), sizeof d);
    WriteBytes(data / kDrumStylesFileName, bytes);
  }
  const std::string drumStyles = ReadFileBytes(data / kDrumStylesFileName);

  QProcess child;
  // The child's warnings go to this process's error output, while its standard output is read for
  // "ready".
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(),
              {QString::fromLatin1(kChildOption), QString::fromStdString(data.string()),
               QString::fromStdString(expected.string())});
  QVERIFY2(child.waitForStarted(60000), qPrintable(child.errorString()));
  QByteArray said;
  // Reads in 100 ms waits until "ready" arrives or the child exits, for up to 120 s.
  QVERIFY(QTest::qWaitFor(
      [&] {
        child.waitForReadyRead(100);
        said += child.readAllStandardOutput();
        return said.contains("ready\n") || child.state() == QProcess::NotRunning;
      },
      120000));
  QVERIFY2(said.contains("ready\n"), said.constData());
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  QVERIFY(child.waitForFinished(60000));
  QCOMPARE(child.exitStatus(), QProcess::CrashExit);

  // The records the child saw in its recovery file; there are two, slots 0 and 1, and the file on
  // disk must still hold them.
  const auto edits = ParseRecoveryFile(ReadFileBytes(expected));
  QVERIFY(edits.has_value());
  QCOMPARE(edits->size(), std::size_t{2});
  QVERIFY(RecoveryHolds(data, *edits));
  QCOMPARE(ReadFileBytes(data / kDrumStylesFileName), drumStyles);

  // The next start on the same folder, as the program's entry makes it.
  TQtMainThread mainThread(fixture.Services);
  const TDataFolders folders = ResolveDataFolders(GatherDataFolderFacts(ProgramFolder(), data));
  TBoxAnswer answer("RecoveryQuestion", "RestoreButton");
  TEditDrumStyleForm form(
      TEditorSetup{fixture.Services, fixture.Devices, nullptr, &mainThread, folders});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QTRY_COMPARE(answer.Asked, 1);
  // "Fourk" is slot 0 with the typed "k", and "Three" is slot 1 with its two-bars change.
  QVERIFY2(answer.Text.contains(Utf8("\n1: Fourk\n2: Three\n")), qPrintable(answer.Text));
  QCOMPARE(form.windowTitle(), kMarkedTitle);
  QCOMPARE(form.UnsavedDrumStyles(), (std::vector<int>{0, 1}));
  // Slot 0 is shown at start, so the controls hold the recovered slot 0.
  QVERIFY(SameBytes(form.ReadDrumStyle(), (*edits)[0].DrumStyle));
  for (const TRecoveredDrumStyle& d : *edits)
    QVERIFY(SameBytes(form.DrumStyleBank().DrumStyles[d.Slot], d.DrumStyle));
  QCOMPARE(ReadFileBytes(data / kDrumStylesFileName), drumStyles);

  // Saving on close writes both recovered slots into DrumStyles.cfg and removes the recovery file.
  TBoxAnswer save("SaveQuestion", "SaveButton");
  QVERIFY(form.close());
  const std::string saved = ReadFileBytes(data / kDrumStylesFileName);
  for (const TRecoveredDrumStyle& d : *edits)
    QVERIFY(SameBytes(FileSlot(saved, d.Slot), d.DrumStyle));
  QVERIFY(!Exists(data / kRecoveryFileName));
  QVERIFY(fixture.Messages.empty());
}

int main(int argc, char* argv[]) {
  // The QApplication is made first for both roles; the child returns before the DPI attribute is
  // set and any test runs.
  QApplication application(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], kChildOption) == 0)
    return EditUntilKilled(argv[2], argv[3]);
  QApplication::setAttribute(Qt::AA_Use96Dpi, true);
  TRecoveryTest test;
  // Records the source path that QTest uses for test data lookup.
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "RecoveryTest.moc"
