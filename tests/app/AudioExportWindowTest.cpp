// Ctrl+Shift+E: the shown drum style out as a WAV file, through the window
// as a user works it: the bars asked in the dialog, the file chosen, the
// file exactly that many bars long in the synthesizer's font; a dialog
// cancelled writes nothing, a file that cannot be written is said once.

#include <QApplication>
#include <QFileInfo>
#include <QInputDialog>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <cstring>
#include <string>

#include "AppTestSupport.h"
#include "app/EditorServices.h"
#include "midi/ComposedMidiDevices.h"
#include "styles/ProgramFolder.h"
#include "synth/SynthDevice.h"
#include "tests/styles/OutputTargets.h"
#include "tests/support/ManualAudioOutput.h"
#include "tests/support/TestSynthContext.h"

namespace {

// Every test needs this sound font; initTestCase fails the whole run without it.
const QString kTimGm = QStringLiteral("/usr/share/sounds/sf2/TimGM6mb.sf2");

// Four beats in one bar with two tracks enabled: hits every fourth step, the second track two
// steps later.
const TDrumStyleType kFour =
    MakeDrumStyle("Four", 4, false, {"X--- X--- X--- X---", "--X- --X- --X- --X-"}, 2);
// No beats, patterns or enabled tracks; the export refuses it.
const TDrumStyleType kEmpty = MakeDrumStyle("Empty", 0, false, {}, 0);

// Answers every file dialog of services with Answer and counts the questions.
class TDialogAnswer {
 public:
  // Takes over the services' file dialog: each request is counted and gets the current Answer,
  // which a test may change between exports. An empty Answer stands for a cancelled dialog.
  TDialogAnswer(TEditorServices& services, QString answer)
      : Answer(std::move(answer)), Services(services) {
    Services.SetFileDialogs([this](const TFileDialogRequest&) {
      ++Asked;
      return Answer;
    });
  }
  // Clears the handler again so no later dialog reaches this destroyed object.
  ~TDialogAnswer() { Services.SetFileDialogs({}); }

  QString Answer;
  int Asked = 0;

 private:
  TEditorServices& Services;
};

// Answers the bars question, once it shows, with bars (0: cancelled).
void WhenBarsAsked(int bars, bool* asked) {
  // Polls every 10 ms because the input dialog runs modally inside the export key press; the timer
  // deletes itself once it acts.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, bars, asked] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    *asked = true;
    // Escape cancels the question.
    if (bars == 0) {
      QTest::keyClick(dialog, Qt::Key_Escape);
      return;
    }
    auto* field = dialog->findChild<QSpinBox*>();
    // Selects the current value so the typed number replaces it.
    field->selectAll();
    QTest::keyClicks(field, QString::number(bars));
    QTest::keyClick(field, Qt::Key_Return);
  });
  timer->start();
}

// Reads in host byte order, which matches the file's little-endian fields on a little-endian
// machine. At least 4 bytes must follow `at`.
std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

}  // namespace

class TAudioExportWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void theBarsAskedAreWrittenExactly();
  void aCancelledQuestionWritesNothing();
  void aFileThatCannotBeWrittenIsSaidOnce();
  void aStyleWithoutTimeSignatureIsSaidAndNothingAsked();
  void theEditorsOwnFilesAreRefusedAndAFifoIsWrittenInPlace();

 private:
  // The key chord goes to the window's handle, as a real key press would.
  void PressExportKeys() {
    QTest::keyClick(Fixture->Form().windowHandle(), Qt::Key_E,
                    Qt::ControlModifier | Qt::ShiftModifier);
  }

  QTemporaryDir OutDir;
  std::unique_ptr<TManualAudioOutput> Output;
  std::unique_ptr<TComposedMidiDevices> Devices;
  std::unique_ptr<TEditorFixture> Fixture;
};

void TAudioExportWindowTest::initTestCase() {
  QVERIFY2(QFileInfo::exists(kTimGm), "TimGM6mb is needed (timgm6mb-soundfont)");
}

// The only MIDI device is a synthesizer using this font, its audio rendered by hand through
// Output. The drum file puts kFour in slot 0, the one shown, and kEmpty in slot 1.
void TAudioExportWindowTest::init() {
  Output = std::make_unique<TManualAudioOutput>();
  TSynthDeviceConfig config = RenderedByHand(*Output);
  config.SoundFont = kTimGm.toStdString();
  auto synth = std::make_unique<TSynthDevice>(TestSynthContext(), config);
  TSynthDevice* device = synth.get();
  std::vector<std::unique_ptr<TMidiDeviceLayer>> layers;
  layers.push_back(std::move(synth));
  Devices = std::make_unique<TComposedMidiDevices>(std::move(layers));
  Fixture = std::make_unique<TEditorFixture>();
  Fixture->WriteDrumStyleFile({kFour, kEmpty});
  TEditDrumStyleForm& form = Fixture->Create(*Devices, device);
  form.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&form));
}

// Torn down in reverse of building: the window before the devices it uses, and the devices before
// the output they render to.
void TAudioExportWindowTest::cleanup() {
  Fixture.reset();
  Devices.reset();
  Output.reset();
}

// Three bars of 4/4 at 150 BPM: 48 steps of 100 ms, 4.8 s at 64 kHz to the frame.
void TAudioExportWindowTest::theBarsAskedAreWrittenExactly() {
  // Sets 150 BPM in the tempo field before the export.
  Fixture->Form().Controls().TempoSpinEdit->setValue(150);
  const QString path = OutDir.filePath(QStringLiteral("four.wav"));
  TDialogAnswer answer(Fixture->Services, path);
  bool asked = false;
  WhenBarsAsked(3, &asked);
  PressExportKeys();
  QVERIFY(asked);
  QCOMPARE(answer.Asked, 1);
  QVERIFY(Fixture->Messages.empty());
  const std::string bytes = ReadFileBytes(path.toStdString());
  QVERIFY(bytes.size() > 44);
  QCOMPARE(bytes.substr(0, 4), std::string("RIFF"));
  QCOMPARE(bytes.substr(8, 4), std::string("WAVE"));
  // Offset 24 is the header's sample-rate field.
  QCOMPARE(Le32(bytes, 24), std::uint32_t{64000});  // the sample rate
  QCOMPARE(bytes.substr(36, 4), std::string("data"));
  // 4.8 s at 64000 Hz is 307200 frames; at 2 channels of 2 bytes that is 1228800 bytes, both in
  // the data size field and after the 44 header bytes.
  QCOMPARE(Le32(bytes, 40), std::uint32_t{4800 * 64 * 4});
  QCOMPARE(bytes.size(), std::size_t{44 + 4800 * 64 * 4});
  // Not silence: the hits are in it, the first one at the very start.
  std::int16_t first = 0;
  // 64 × 4 × 20 bytes are the first 1280 frames, 20 ms at 64 kHz. The loudest sample of either
  // channel there is kept.
  for (std::size_t at = 44; at < 44 + 64 * 4 * 20; at += 2) {
    std::int16_t sample = 0;
    std::memcpy(&sample, bytes.data() + at, 2);
    first = std::max<std::int16_t>(first, static_cast<std::int16_t>(std::abs(sample)));
  }
  QVERIFY2(first > 1000, qPrintable(QString::number(first)));
}

void TAudioExportWindowTest::aCancelledQuestionWritesNothing() {
  const QStringList before = QDir(OutDir.path()).entryList(QDir::Files);
  TDialogAnswer answer(Fixture->Services, OutDir.filePath(QStringLiteral("never.wav")));
  bool asked = false;
  WhenBarsAsked(0, &asked);
  PressExportKeys();
  QVERIFY(asked);
  // Cancelled at the bars question, the export never opens the file dialog.
  QCOMPARE(answer.Asked, 0);
  QVERIFY(!QFileInfo::exists(answer.Answer));

  answer.Answer.clear();  // the file dialog cancelled
  // The window must be active again for the next key press to reach it.
  Fixture->Form().activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&Fixture->Form()));
  asked = false;
  WhenBarsAsked(2, &asked);
  PressExportKeys();
  QVERIFY(asked);
  QCOMPARE(answer.Asked, 1);
  // A cancelled file dialog leaves the folder's files as they were and shows no message.
  QCOMPARE(QDir(OutDir.path()).entryList(QDir::Files), before);
  QVERIFY(Fixture->Messages.empty());
}

void TAudioExportWindowTest::aFileThatCannotBeWrittenIsSaidOnce() {
  // The folder does not exist, so the file cannot be created.
  const QString path = OutDir.filePath(QStringLiteral("no-such-folder/four.wav"));
  TDialogAnswer answer(Fixture->Services, path);
  bool asked = false;
  WhenBarsAsked(1, &asked);
  PressExportKeys();
  // Exactly one message, and its text holds the path.
  QCOMPARE(Fixture->Messages.size(), std::size_t{1});
  QVERIFY2(Fixture->Messages[0].Text.contains(path), qPrintable(Fixture->Messages[0].Text));
  QVERIFY(!QFileInfo::exists(path));
}

void TAudioExportWindowTest::aStyleWithoutTimeSignatureIsSaidAndNothingAsked() {
  // Slot 1 holds kEmpty: one message, and the file dialog is never opened.
  ChooseItem(Fixture->Form().Controls().SelectDrumStyleComboBox, 1);
  TDialogAnswer answer(Fixture->Services, OutDir.filePath(QStringLiteral("empty.wav")));
  PressExportKeys();
  QCOMPARE(Fixture->Messages.size(), std::size_t{1});
  QCOMPARE(answer.Asked, 0);
}

// The sound font playing and the bank, by any name, are refused before any
// audio is made and left as they were; a FIFO's reader gets the file.
void TAudioExportWindowTest::theEditorsOwnFilesAreRefusedAndAFifoIsWrittenInPlace() {
  const std::filesystem::path out = OutDir.path().toStdString();
  // A link named like a WAV file that points at the sound font in use.
  std::filesystem::create_symlink(kTimGm.toStdString(), out / "font-link.wav");
  const std::filesystem::path bank = Fixture->Folder() / kDrumStylesFileName;
  const auto fontSize = std::filesystem::file_size(kTimGm.toStdString());
  const auto fontTime = std::filesystem::last_write_time(kTimGm.toStdString());
  const std::string bankBefore = ReadFileBytes(bank);
  std::size_t messages = 0;
  // For each path, one more message is recorded and its text holds the same refusal phrase.
  for (const std::filesystem::path& path : {out / "font-link.wav", bank}) {
    TDialogAnswer answer(Fixture->Services, QString::fromStdString(path.string()));
    bool asked = false;
    WhenBarsAsked(1, &asked);
    PressExportKeys();
    QVERIFY(asked);
    QCOMPARE(Fixture->Messages.size(), ++messages);
    QVERIFY2(Fixture->Messages.back().Text.contains(QStringLiteral("编辑器正在使用")),
             qPrintable(Fixture->Messages.back().Text));
    Fixture->Form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&Fixture->Form()));
  }
  // Neither the font's size and time nor the bank's bytes have changed.
  QCOMPARE(std::filesystem::file_size(kTimGm.toStdString()), fontSize);
  QVERIFY(std::filesystem::last_write_time(kTimGm.toStdString()) == fontTime);
  QVERIFY(ReadFileBytes(bank) == bankBefore);

  const std::filesystem::path fifo = out / "pipe.wav";
  // A named pipe, read by a TFifoReader while the export writes to it.
  QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
  output_targets::TFifoReader reader(fifo);
  TDialogAnswer answer(Fixture->Services, QString::fromStdString(fifo.string()));
  bool asked = false;
  WhenBarsAsked(1, &asked);
  PressExportKeys();
  QVERIFY(asked);
  // The FIFO adds no message.
  QCOMPARE(Fixture->Messages.size(), messages);
  const std::string got = reader.Finish();
  QVERIFY(got.size() > 44);
  QCOMPARE(got.substr(0, 4), std::string("RIFF"));
  // The data size field plus the 44 header bytes equals all the bytes read, so the file came
  // through whole.
  QCOMPARE(std::size_t{Le32(got, 40)} + 44, got.size());
  // symlink_status shows that the path itself is still a FIFO and no file was put in its place.
  QVERIFY(std::filesystem::is_fifo(std::filesystem::symlink_status(fifo)));
}

QTEST_MAIN(TAudioExportWindowTest)
#include "AudioExportWindowTest.moc"
