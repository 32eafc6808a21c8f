// The editor's MIDI files on the offscreen platform: Ctrl+E exports what the
// controls show exactly as velmora-styles export-midi does, a drag from the
// beat counter carries that file, and Ctrl+I or a dropped file imports one
// through the paste's path, a refused file changing nothing.

#include <QDrag>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSpinBox>
#include <QTest>
#include <QUrl>
#include <cstring>
#include <fstream>
#include <memory>

#include "AppTestSupport.h"
#include "app/ComparableDrumStyle.h"
#include "app/EditorServices.h"
#include "app/MidiFileActions.h"
#include "midifile/MidiFileImport.h"
#include "styles/ProgramFolder.h"
#include "styles/RecordFile.h"
#include "tests/support/MidiFileBytes.h"

namespace {

const TDrumStyleType kFour = MakeDrumStyle(
    "Four/四", 4, false, {"X--- X--- X--- X---", "X-X- -XXX ---- ----", "XXXX ---- ---- ----"}, 3);
const TDrumStyleType kEmpty = MakeDrumStyle("Empty", 0, false, {}, 0);

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// Answers every file dialog of services with Answer and keeps what was asked.
class TDialogAnswer {
 public:
  TDialogAnswer(TEditorServices& services, QString answer)
      : Answer(std::move(answer)), Services(services) {
    Services.SetFileDialogs([this](const TFileDialogRequest& request) {
      Requests.push_back(request);
      return Answer;
    });
  }
  ~TDialogAnswer() { Services.SetFileDialogs({}); }

  QString Answer;
  std::vector<TFileDialogRequest> Requests;

 private:
  TEditorServices& Services;
};

// Takes every drag of services in place of QDrag::exec and keeps the URLs it
// carried, checking that each file is there while the drag runs.
class TDragCatcher {
 public:
  explicit TDragCatcher(TEditorServices& services) : Services(services) {
    Services.SetStartDrag([this](QDrag& drag) {
      for (const QUrl& url : drag.mimeData()->urls()) {
        Urls.push_back(url);
        ExistedDuringDrag.push_back(QFileInfo::exists(url.toLocalFile()));
      }
      ++Drags;
      return Qt::CopyAction;
    });
  }
  ~TDragCatcher() { Services.SetStartDrag({}); }

  int Drags = 0;
  std::vector<QUrl> Urls;
  std::vector<bool> ExistedDuringDrag;

 private:
  TEditorServices& Services;
};

// Claims a key combination for the control it watches, as a control that
// uses the keys itself does.
class TKeyClaimer : public QObject {
 public:
  explicit TKeyClaimer(QKeySequence keys) : Keys(std::move(keys)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ShortcutOverride &&
        QKeySequence(static_cast<QKeyEvent*>(event)->keyCombination()) == Keys)
      event->accept();
    return false;
  }

 private:
  QKeySequence Keys;
};

TEditDrumStyleForm& CreateActive(TEditorFixture& fixture) {
  return fixture.CreateActive({kFour, kEmpty});
}

void PressKeys(TEditDrumStyleForm& form, Qt::Key key) {
  QTest::keyClick(form.windowHandle(), key, Qt::ControlModifier);
  QCoreApplication::processEvents();
}

// velmora-styles export-midi of drum style d at tempo, as its bytes.
std::string CliExport(const std::filesystem::path& folder, const TDrumStyleType& d, int tempo) {
  auto bank = std::make_unique<TDrumStyleBankType>();
  bank->DrumStyles[0] = d;
  const std::filesystem::path bankFile = folder / "cli-bank.cfg";
  const std::filesystem::path out = folder / "cli.mid";
  if (!WriteWholeFile(bankFile, bank.get(), sizeof *bank).empty()) return {};
  const std::string command = std::string(VELMORA_STYLES) + " export-midi '" + bankFile.string() +
                              "' 1 '" + out.string() + "' --tempo " + std::to_string(tempo);
  if (std::system(command.c_str()) != 0) return {};
  return ReadFileBytes(out);
}

// A 4/4 groove of kick, snare and hats, and one note the pick-list lacks.
std::filesystem::path WriteGroove(const std::filesystem::path& folder, const char* name) {
  TMidiTrackBytes track;
  track.TrackName(0, "Groove 律动");
  for (int s = 0; s < 16; ++s) {
    const auto tick = static_cast<std::uint32_t>(s * 120);
    if (s % 8 == 0) track.NoteOn(tick, 9, 36, 127);
    if (s % 8 == 4) track.NoteOn(tick, 9, 38, 100);
    track.NoteOn(tick, 9, 42, 70);
  }
  track.NoteOn(15 * 120, 9, 100, 127);
  const std::filesystem::path file = folder / name;
  std::ofstream(file, std::ios::binary) << MidiFileBytes(0, 480, {track});
  return file;
}

std::filesystem::path WriteBytes(const std::filesystem::path& folder, const char* name,
                                 const std::string& bytes) {
  const std::filesystem::path file = folder / name;
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

// The editor's state that an import may change.
struct TEditorState {
  TDrumStyleType Current;
  TDrumStyleType Slot;
  QString Remark;
  std::string Pattern0;

  static TEditorState Of(TEditDrumStyleForm& form) {
    return {form.CurrentDrumStyle(), form.DrumStyleBank().DrumStyles[0],
            form.Controls().RemarkEdit->text(), PatternText(form, 0)};
  }
  bool operator==(const TEditorState& o) const {
    return SameBytes(Current, o.Current) && SameBytes(Slot, o.Slot) && Remark == o.Remark &&
           Pattern0 == o.Pattern0;
  }
};

// A drop of urls on target at pos, as the window receives one from another
// program; returns whether the drag was accepted on entering.
bool Drop(QWidget* target, QPoint pos, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                  Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  QCoreApplication::processEvents();
  return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

}  // namespace

class TMidiFileWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void ctrlEWritesWhatTheCommandLineExports();
  void ctrlEWorksInTheDescriptionField();
  void exportCancelledOrWithoutTimeSignatureWritesNothing();
  void dragFromTheBeatCounterCarriesTheFile();
  void shortMoveStartsNoDrag();
  void ctrlIShowsAndCommitsTheImport();
  void refusedFileChangesNothingAndSaysWhy();
  void droppedFileIsImported();
  void dropOfOtherFilesIsNotTaken();
  void fileNamesAreSafe();
  void theEditorsOwnFilesAreNeverExportedOver();
};

void TMidiFileWindowTest::ctrlEWritesWhatTheCommandLineExports() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  form.Controls().TempoSpinEdit->setValue(95);
  // An edit not committed yet: the export takes the controls.
  ClickPattern(form, 0, 15);
  QVERIFY(!SameBytes(form.ReadDrumStyle(), form.CurrentDrumStyle()));

  const std::filesystem::path out = fixture.Folder() / "out.mid";
  TDialogAnswer dialog(fixture.Services, QString::fromStdString(out.string()));
  PressKeys(form, Qt::Key_E);

  QCOMPARE(dialog.Requests.size(), 1u);
  QCOMPARE(dialog.Requests[0].Kind, TFileDialogRequest::fdSave);
  QVERIFY2(dialog.Requests[0].Path.endsWith(Utf8("/Four-四.mid")),
           qPrintable(dialog.Requests[0].Path));
  QVERIFY(dialog.Requests[0].Filter.contains(QStringLiteral("*.mid")));
  const std::string written = ReadFileBytes(out);
  QVERIFY(!written.empty());
  const std::string expected = CliExport(fixture.Folder(), form.ReadDrumStyle(), 95);
  QVERIFY(!expected.empty());
  QVERIFY(written == expected);
  QVERIFY(fixture.Messages.empty());

  // A name without an extension gets ".mid".
  dialog.Answer = QString::fromStdString((fixture.Folder() / "plain").string());
  PressKeys(form, Qt::Key_E);
  QVERIFY(ReadFileBytes(fixture.Folder() / "plain.mid") == expected);
}

void TMidiFileWindowTest::ctrlEWorksInTheDescriptionField() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  // With the X11 key scheme a text field claims Ctrl+E (end of line); the
  // offscreen platform has none, so the field is made to claim it here.
  TKeyClaimer claimer(QKeySequence(Qt::CTRL | Qt::Key_E));
  form.Controls().RemarkEdit->installEventFilter(&claimer);
  form.Controls().RemarkEdit->setFocus();
  QCoreApplication::processEvents();
  const std::filesystem::path out = fixture.Folder() / "out.mid";
  TDialogAnswer dialog(fixture.Services, QString::fromStdString(out.string()));
  PressKeys(form, Qt::Key_E);
  QCOMPARE(dialog.Requests.size(), 1u);
  QVERIFY(std::filesystem::exists(out));
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Four/四"));
}

void TMidiFileWindowTest::exportCancelledOrWithoutTimeSignatureWritesNothing() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  TDialogAnswer dialog(fixture.Services, QString());
  PressKeys(form, Qt::Key_E);
  QCOMPARE(dialog.Requests.size(), 1u);
  QVERIFY(fixture.Messages.empty());

  ChooseItem(form.Controls().SelectDrumStyleComboBox, 1);  // "Empty": no time signature
  dialog.Answer = QString::fromStdString((fixture.Folder() / "none.mid").string());
  PressKeys(form, Qt::Key_E);
  QCOMPARE(dialog.Requests.size(), 1u);  // no dialog for it
  QCOMPARE(fixture.Messages.size(), 1u);
  QVERIFY(fixture.Messages[0].Text.contains(Utf8("没有拍号")));
  QVERIFY(!std::filesystem::exists(fixture.Folder() / "none.mid"));
}

void TMidiFileWindowTest::dragFromTheBeatCounterCarriesTheFile() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  form.Controls().TempoSpinEdit->setValue(140);
  TDragCatcher drags(fixture.Services);
  const QPoint start =
      form.Controls().BeatNumLabel->mapTo(&form, form.Controls().BeatNumLabel->rect().center());
  QTest::mousePress(&form, Qt::LeftButton, {}, start);
  QTest::mouseMove(&form, start + QPoint(QApplication::startDragDistance() + 2, 0));
  QTest::mouseRelease(&form, Qt::LeftButton, {},
                      start + QPoint(QApplication::startDragDistance() + 2, 0));

  QCOMPARE(drags.Drags, 1);
  QCOMPARE(drags.Urls.size(), 1u);
  QVERIFY(drags.Urls[0].isLocalFile());
  QVERIFY(drags.ExistedDuringDrag[0]);
  const QFileInfo file(drags.Urls[0].toLocalFile());
  QCOMPARE(file.fileName(), Utf8("Four-四.mid"));
  // A private folder, not the program's.
  QVERIFY(file.absolutePath() != QString::fromStdString(fixture.Folder().string()));
  const std::string expected = CliExport(fixture.Folder(), form.ReadDrumStyle(), 140);
  QVERIFY(!expected.empty());
  QVERIFY(ReadFileBytes(file.absoluteFilePath().toStdString()) == expected);
  QVERIFY(fixture.Messages.empty());
}

void TMidiFileWindowTest::shortMoveStartsNoDrag() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  TDragCatcher drags(fixture.Services);
  const QPoint start =
      form.Controls().BeatNumLabel->mapTo(&form, form.Controls().BeatNumLabel->rect().center());
  QTest::mousePress(&form, Qt::LeftButton, {}, start);
  QTest::mouseMove(&form, start + QPoint(1, 0));
  QTest::mouseRelease(&form, Qt::LeftButton, {}, start + QPoint(1, 0));
  // Moved without a button held: no drag either.
  QTest::mouseMove(&form, start + QPoint(40, 0));
  QCOMPARE(drags.Drags, 0);
}

void TMidiFileWindowTest::ctrlIShowsAndCommitsTheImport() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  const std::filesystem::path groove = WriteGroove(fixture.Folder(), "groove.mid");
  const TMidiImportResult expected = ImportMidiFile(groove);
  QVERIFY(expected.Ok());
  TDialogAnswer dialog(fixture.Services, QString::fromStdString(groove.string()));
  PressKeys(form, Qt::Key_I);

  QCOMPARE(dialog.Requests.size(), 1u);
  QCOMPARE(dialog.Requests[0].Kind, TFileDialogRequest::fdOpen);
  QVERIFY(dialog.Requests[0].Filter.contains(QStringLiteral("*.mid")));
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Groove 律动"));
  QCOMPARE(PatternText(form, 0), std::string("X--- ---- X--- ----"));
  QCOMPARE(PatternText(form, 1), std::string("XXXX XXXX XXXX XXXX"));
  QCOMPARE(PatternText(form, 2), std::string("---- X--- ---- X---"));
  QCOMPARE(form.Controls().VolumeSpinEdits[2]->value(), 7);
  QVERIFY(SameBytes(form.CurrentDrumStyle(), expected.DrumStyle));
  QVERIFY(SameBytes(form.DrumStyleBank().DrumStyles[0], expected.DrumStyle));
  QVERIFY(SameBytes(form.TestStyle().Main.Percuss, expected.DrumStyle));
  // What was left out, in one message.
  QCOMPARE(fixture.Messages.size(), 1u);
  QCOMPARE(fixture.Messages[0].Text, QString::fromStdString(expected.Dropped));

  // The dialog starts where the last file came from.
  dialog.Answer.clear();
  PressKeys(form, Qt::Key_I);
  QCOMPARE(dialog.Requests.back().Path, QString::fromStdString(fixture.Folder().string()));

  // The import is one undo step: the drum style before it comes back,
  // committed, and the import again on redo.
  const TDrumStyleType before = ComparableDrumStyle(kFour);
  PressKeys(form, Qt::Key_Z);
  QVERIFY(SameBytes(form.CurrentDrumStyle(), before));
  QVERIFY(SameBytes(form.DrumStyleBank().DrumStyles[0], before));
  PressKeys(form, Qt::Key_Y);
  QVERIFY(SameBytes(form.CurrentDrumStyle(), expected.DrumStyle));
}

void TMidiFileWindowTest::refusedFileChangesNothingAndSaysWhy() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  ClickPattern(form, 0, 15);  // an edit not committed, which stays
  const TEditorState before = TEditorState::Of(form);
  const std::string groove = ReadFileBytes(WriteGroove(fixture.Folder(), "groove.mid"));
  for (const auto& [name, bytes, reason] :
       {std::tuple{"text.mid", std::string("not a MIDI file"), "不是MIDI文件"},
        std::tuple{"cut.mid", groove.substr(0, groove.size() / 2), "不完整"},
        std::tuple{"empty.mid", MidiFileBytes(0, 480, {TMidiTrackBytes().EndOfTrack(0)}),
                   "没有音符"}}) {
    fixture.Messages.clear();
    TDialogAnswer dialog(fixture.Services, QString::fromStdString(
                                               WriteBytes(fixture.Folder(), name, bytes).string()));
    PressKeys(form, Qt::Key_I);
    QVERIFY2(TEditorState::Of(form) == before, name);
    QCOMPARE(fixture.Messages.size(), 1u);
    QVERIFY2(fixture.Messages[0].Text.contains(Utf8(reason)), qPrintable(fixture.Messages[0].Text));
    QVERIFY(fixture.Messages[0].Text.contains(QString::fromUtf8(name)));
  }
}

void TMidiFileWindowTest::droppedFileIsImported() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  const std::filesystem::path groove = WriteGroove(fixture.Folder(), "dropped.MIDI");
  const TMidiImportResult expected = ImportMidiFile(groove);
  QVERIFY(expected.Ok());
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(groove.string()));

  // On the window's background.
  QVERIFY(Drop(&form, QPoint(5, 5), {url}));
  QVERIFY(SameBytes(form.CurrentDrumStyle(), expected.DrumStyle));
  QCOMPARE(fixture.Messages.size(), 1u);

  // On the description field, which takes dropped text itself.
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 1);
  fixture.Messages.clear();
  QVERIFY(Drop(form.Controls().RemarkEdit, QPoint(5, 5),
               {QUrl(QStringLiteral("https://example.org/a.mid")), url}));
  QVERIFY(SameBytes(form.CurrentDrumStyle(), expected.DrumStyle));
  QVERIFY(SameBytes(form.DrumStyleBank().DrumStyles[1], expected.DrumStyle));
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Groove 律动"));

  // A refused file dropped changes nothing and says why.
  const TEditorState before = TEditorState::Of(form);
  fixture.Messages.clear();
  const std::filesystem::path bad = WriteBytes(fixture.Folder(), "bad.mid", "MThd");
  QVERIFY(Drop(&form, QPoint(5, 5), {QUrl::fromLocalFile(QString::fromStdString(bad.string()))}));
  QVERIFY(TEditorState::Of(form) == before);
  QCOMPARE(fixture.Messages.size(), 1u);
  QVERIFY(fixture.Messages[0].Text.contains(Utf8("不完整")));
}

void TMidiFileWindowTest::dropOfOtherFilesIsNotTaken() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  const TEditorState before = TEditorState::Of(form);
  const std::filesystem::path text = WriteBytes(fixture.Folder(), "notes.txt", "X--- X---");
  QVERIFY(!Drop(&form, QPoint(5, 5), {QUrl::fromLocalFile(QString::fromStdString(text.string()))}));
  QVERIFY(!Drop(&form, QPoint(5, 5), {QUrl(QStringLiteral("https://example.org/groove.mid"))}));
  QVERIFY(TEditorState::Of(form) == before);
  QVERIFY(fixture.Messages.empty());
}

void TMidiFileWindowTest::fileNamesAreSafe() {
  struct TCase {
    const char* Name;
    const char* File;
  };
  for (const TCase& c :
       {TCase{"4/4 分解和弦", "4-4 分解和弦.mid"},
        TCase{"a\\b:c*d?e\"f<g>h|i", "a-b-c-d-e-f-g-h-i.mid"}, TCase{"..hidden. ", "hidden.mid"},
        TCase{"", "鼓点.mid"}, TCase{" . ", "鼓点.mid"}, TCase{"tab\there", "tab-here.mid"}}) {
    TDrumStyleType d{};
    d.Name.AssignUtf8(c.Name);
    QCOMPARE(MidiFileNameOf(d), Utf8(c.File));
  }
}

// The bank the editor reads, by its name or through a link, is refused with
// the reason and left byte for byte; so is the drag's file when it would be.
void TMidiFileWindowTest::theEditorsOwnFilesAreNeverExportedOver() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = CreateActive(fixture);
  const std::filesystem::path bank = fixture.Folder() / kDrumStylesFileName;
  const std::string before = ReadFileBytes(bank);
  QVERIFY(!before.empty());
  std::filesystem::create_symlink(bank, fixture.Folder() / "bank-link.mid");
  int messages = 0;
  for (const std::filesystem::path& out : {bank, fixture.Folder() / "bank-link.mid"}) {
    TDialogAnswer dialog(fixture.Services, QString::fromStdString(out.string()));
    PressKeys(form, Qt::Key_E);
    QCOMPARE(fixture.Messages.size(), std::size_t(++messages));
    QVERIFY2(fixture.Messages.back().Text.contains(Utf8("编辑器正在使用")),
             qPrintable(fixture.Messages.back().Text));
    QVERIFY(ReadFileBytes(bank) == before);
  }
  QVERIFY(std::filesystem::is_symlink(fixture.Folder() / "bank-link.mid"));
}

QTEST_MAIN(TMidiFileWindowTest)
#include "MidiFileWindowTest.moc"
