// The built-in synthesizer's sound font, chosen from the context menu of the
// MIDI device list: by right click or the keyboard, a font from the system's
// list or any file through the file dialog. Mouse and keys enter through the
// window; the menu and the dialog are worked as a user works them.

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "AppTestSupport.h"
#include "app/SoundFontSetting.h"
#include "devices/SystemDevices.h"
#include "midi/MidiOut.h"
#include "synth/SoundFont.h"
#include "synth/SynthDevice.h"
#include "tests/support/ManualAudioOutput.h"
#include "tests/support/TestSynthContext.h"

namespace {

namespace fs = std::filesystem;

// Tests that need a real font load this one by path.
const QString kTimGm = QStringLiteral("/usr/share/sounds/sf2/TimGM6mb.sf2");

QString SettingInFile() {
  return QSettings(QStringLiteral("velmora"), QStringLiteral("drum-editor"))
      .value(QStringLiteral("synthesizer/soundFont"))
      .toString();
}

QAction* ActionOf(QMenu& menu, const std::function<bool(QAction*)>& wanted) {
  for (QAction* action : menu.actions())
    if (wanted(action)) return action;
  return nullptr;
}

void ClickAction(QMenu& menu, QAction* action) {
  QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
}

}  // namespace

class TSoundFontMenuTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void menuOpensByMouseAndKeyboardAndMovesNothing_data();
  void menuOpensByMouseAndKeyboardAndMovesNothing();
  void aListedFontIsPlayedNamedAndSaved();
  void aFileThatIsNoFontIsReportedOnceAndChangesNothing();
  void fontsAreReadInTheBackgroundAndTheLastChoiceStays();

 private:
  QTemporaryDir ConfigDir;
  QTemporaryDir FontDir;
  QString StartFont;
  std::unique_ptr<TManualAudioOutput> Output;
  TSynthDevice* Synth = nullptr;
  std::unique_ptr<TComposedMidiDevices> Devices;
  std::unique_ptr<TEditorFixture> Fixture;
};

void TSoundFontMenuTest::initTestCase() {
  // Before the first QSettings, which keeps the folder it finds.
  qputenv("XDG_CONFIG_HOME", ConfigDir.path().toUtf8());
  QVERIFY2(QFileInfo::exists(kTimGm), "TimGM6mb is needed (timgm6mb-soundfont)");
  // TimGM6mb under a name of its own, so that a change shows in the device's name.
  StartFont = FontDir.filePath(QStringLiteral("Start.sf2"));
  QVERIFY(QFile::link(kTimGm, StartFont));
}

void TSoundFontMenuTest::init() {
  QSettings settings(QStringLiteral("velmora"), QStringLiteral("drum-editor"));
  SaveSoundFont(settings, StartFont);
  Output = std::make_unique<TManualAudioOutput>();
  TSynthDeviceConfig config = RenderedByHand(*Output);
  config.SoundFont = StartFont.toStdString();
  auto synth = std::make_unique<TSynthDevice>(TestSynthContext(), config);
  Synth = synth.get();
  std::vector<std::unique_ptr<TMidiDeviceLayer>> layers;
  layers.push_back(std::move(synth));
  Devices = std::make_unique<TComposedMidiDevices>(std::move(layers));
  Fixture = std::make_unique<TEditorFixture>();
  TEditDrumStyleForm& form = Fixture->Create(*Devices, Synth);
  form.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  QCOMPARE(form.Controls().SelectMidiComboBox->itemText(1),
           QStringLiteral("Velmora GM Synth (Start)"));
}

void TSoundFontMenuTest::cleanup() {
  Fixture.reset();
  Devices.reset();
  Output.reset();
}

void TSoundFontMenuTest::menuOpensByMouseAndKeyboardAndMovesNothing_data() {
  QTest::addColumn<int>("way");
  QTest::newRow("right click") << 0;
  QTest::newRow("menu key") << 1;
  QTest::newRow("Shift+F10") << 2;
}

void TSoundFontMenuTest::menuOpensByMouseAndKeyboardAndMovesNothing() {
  QFETCH(int, way);
  TEditDrumStyleForm& form = Fixture->Form();
  QComboBox* box = form.Controls().SelectMidiComboBox;
  const QRect geometry = box->geometry();
  QStringList shown;
  QStringList checked;
  WhenMenuShows([&](QMenu& menu) {
    for (QAction* action : menu.actions()) {
      if (action->isSeparator()) continue;
      shown << action->text();
      if (action->isChecked()) checked << action->text();
    }
    QTest::keyClick(&menu, Qt::Key_Escape);
  });
  if (way == 0) {
    QTest::mouseClick(&form, Qt::RightButton, {}, geometry.center());
  } else {
    box->setFocus();
    QTest::keyClick(form.windowHandle(), way == 1 ? Qt::Key_Menu : Qt::Key_F10,
                    way == 1 ? Qt::NoModifier : Qt::ShiftModifier);
  }
  QTRY_VERIFY(!shown.isEmpty());
  QStringList expected;
  for (const std::string& candidate : SoundFontCandidates())
    expected << QFileInfo(QString::fromStdString(candidate)).fileName();
  expected << QStringLiteral("其他音色库文件…") << QStringLiteral("试听") << QStringLiteral("录音")
           << QStringLiteral("节拍器") << QStringLiteral("MIDI输入");
  QCOMPARE(shown, expected);
  // Start.sf2 leads to TimGM6mb's file: that one is in use; the audition and
  // the metronome are on, recording off.
  QCOMPARE(checked, (QStringList{QStringLiteral("TimGM6mb.sf2"), QStringLiteral("试听"),
                                 QStringLiteral("节拍器")}));
  QCOMPARE(box->geometry(), geometry);
  QCOMPARE(box->currentIndex(), 0);
  QVERIFY(Fixture->Messages.empty());
}

void TSoundFontMenuTest::aListedFontIsPlayedNamedAndSaved() {
  TEditDrumStyleForm& form = Fixture->Form();
  const QString timGm = QString::fromStdString(fs::canonical(kTimGm.toStdString()).string());
  bool picked = false;
  WhenMenuShows([&](QMenu& menu) {
    QAction* action = ActionOf(menu, [&](QAction* a) { return a->data().toString() == timGm; });
    if (action == nullptr) {
      QTest::keyClick(&menu, Qt::Key_Escape);
      return;
    }
    picked = true;
    ClickAction(menu, action);
  });
  QTest::mouseClick(&form, Qt::RightButton, {},
                    form.Controls().SelectMidiComboBox->geometry().center());
  QTRY_VERIFY(picked);
  QTRY_COMPARE(form.Controls().SelectMidiComboBox->itemText(1),
               QStringLiteral("Velmora GM Synth (TimGM6mb)"));
  QCOMPARE(QString::fromStdString(Synth->SoundFontPath()), timGm);
  QCOMPARE(SettingInFile(), timGm);
  QVERIFY(Fixture->Messages.empty());
  // The device was chosen anew and plays the new font.
  QCOMPARE(form.MidiOut().OpenErrorText(), std::string());
  QVERIFY(Synth->AudioRunning());

  // Next time the menu shows it as the one in use.
  bool checked = false;
  WhenMenuShows([&](QMenu& menu) {
    QAction* action = ActionOf(menu, [&](QAction* a) { return a->data().toString() == timGm; });
    checked = action != nullptr && action->isChecked();
    QTest::keyClick(&menu, Qt::Key_Escape);
  });
  QTest::mouseClick(&form, Qt::RightButton, {},
                    form.Controls().SelectMidiComboBox->geometry().center());
  QTRY_VERIFY(checked);
}

void TSoundFontMenuTest::aFileThatIsNoFontIsReportedOnceAndChangesNothing() {
  TEditDrumStyleForm& form = Fixture->Form();
  const QString bad = FontDir.filePath(QStringLiteral("bad.sf2"));
  {
    QFile file(bad);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("this is no sound font");
  }
  WhenMenuShows([](QMenu& menu) {
    ClickAction(menu, ActionOf(menu, [](QAction* a) {
                  return a->text() == QStringLiteral("其他音色库文件…");
                }));
  });
  // The file dialog: the name typed, then Open.
  bool typed = false;
  QTimer dialogWatch;
  dialogWatch.setInterval(10);
  QObject::connect(&dialogWatch, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible() || typed) return;
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (edit == nullptr) return;
    typed = true;
    edit->setFocus();
    // It opens in the folder of the font in use, which holds the file.
    QTest::keyClicks(edit, QFileInfo(bad).fileName());
    // The completer's list would take an Enter key: the button pressed, then.
    if (edit->completer() != nullptr) edit->completer()->popup()->hide();
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    QPushButton* open = buttons != nullptr ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (open == nullptr) {
      qWarning() << "no Open button; typed" << edit->text();
      dialog->reject();
      return;
    }
    QTest::keyClick(open, Qt::Key_Space);
  });
  dialogWatch.start();
  QTest::mouseClick(&form, Qt::RightButton, {},
                    form.Controls().SelectMidiComboBox->geometry().center());
  QTRY_COMPARE(Fixture->Messages.size(), std::size_t{1});
  const QString text = Fixture->Messages[0].Text;
  QVERIFY2(text.contains(bad), qPrintable(text));
  QVERIFY2(text.contains(QStringLiteral("RIFF sfbk")), qPrintable(text));
  QCOMPARE(form.Controls().SelectMidiComboBox->itemText(1),
           QStringLiteral("Velmora GM Synth (Start)"));
  QCOMPARE(QString::fromStdString(Synth->SoundFontPath()), StartFont);
  QCOMPARE(SettingInFile(), StartFont);
  // The box came from the choice itself, which has returned: it was the only one.
  QCOMPARE(Fixture->Messages.size(), std::size_t{1});
}

// The choice returns before its font is read: the list shows it busy, and
// a second choice meanwhile is read after the first and is the one kept.
void TSoundFontMenuTest::fontsAreReadInTheBackgroundAndTheLastChoiceStays() {
  TEditDrumStyleForm& form = Fixture->Form();
  const QString timGm = QString::fromStdString(fs::canonical(kTimGm.toStdString()).string());
  QComboBox* list = form.Controls().SelectMidiComboBox;
  const int loadsBefore = Synth->SoundFontLoads();

  form.ChooseSoundFont(timGm);
  QVERIFY(DeviceOpening(form));
  form.ChooseSoundFont(StartFont);
  QVERIFY(DeviceOpening(form));

  QTRY_VERIFY_WITH_TIMEOUT(!DeviceOpening(form), 20000);
  QVERIFY(!list->testAttribute(Qt::WA_SetCursor));
  QCOMPARE(Synth->SoundFontLoads(), loadsBefore + 2);
  QCOMPARE(QString::fromStdString(Synth->SoundFontPath()), StartFont);
  QCOMPARE(list->itemText(1), QStringLiteral("Velmora GM Synth (Start)"));
  QCOMPARE(SettingInFile(), StartFont);
  QVERIFY(Fixture->Messages.empty());
  QCOMPARE(form.MidiOut().OpenErrorText(), std::string());
}

QTEST_MAIN(TSoundFontMenuTest)
#include "SoundFontMenuTest.moc"
