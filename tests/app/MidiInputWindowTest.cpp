// The MIDI input in the window: its sources in the MIDI输入 submenu of the
// device list's context menu, the choice kept for the next window, sources
// that come and go, and every hit heard at once on the output as a drum.
// The input is the recording double, played from a thread of the test's
// own as a back end reports from its own.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "app/Audition.h"
#include "app/MidiInputChoice.h"
#include "engine/AutoAccomp.h"
#include "midi/MidiOut.h"
#include "tests/support/RecordingMidiInput.h"

namespace {

const TMidiSource kPads{"alsa:Pads:Pads MIDI 1", "Pads MIDI 1"};
const TMidiSource kKeys{"jack:system:midi_capture_2", "Keystation"};
const TMidiSource kLater{"alsa:USB Drums:USB Drums MIDI 1", "USB Drums MIDI 1"};

// Struck on the input in the tests; no track of the drum style plays it.
constexpr int kStruck = 49;

// Tracks on 36, 38, 40 and 42 playing every sixteenth: a test play sends
// drum notes from its first step.
const TDrumStyleType kBusy = MakeDrumStyle(
    "busy", 4, false, {"XXXXXXXXXXXXXXXX", "X-X-X-X-X-X-X-X-", "----X-------X---", "XXXXXXXXXXXXXXXX"},
    4);

struct TSubmenu {
  QStringList Entries;
  QStringList Checked;
  QList<bool> Enabled;
};

// Opens the device list's context menu by a right click, and, once its
// MIDI输入 submenu is open, hands the submenu to `work` (which closes it).
void WorkInputMenu(TEditDrumStyleForm& form, const std::function<void(QMenu&)>& work) {
  bool done = false;
  WhenMenuShows([&](QMenu& menu) {
    auto* submenu = menu.findChild<QMenu*>(QStringLiteral("MidiInputMenu"));
    if (submenu == nullptr) {
      QTest::keyClick(&menu, Qt::Key_Escape);
      done = true;
      return;
    }
    menu.setActiveAction(submenu->menuAction());
    QTest::keyClick(&menu, Qt::Key_Right);
    QTimer* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, submenu, &menu, &work, &done] {
      if (!submenu->isVisible()) return;
      poll->stop();
      poll->deleteLater();
      work(*submenu);
      if (menu.isVisible()) menu.close();
      done = true;
    });
    poll->start();
  });
  QTest::mouseClick(&form, Qt::RightButton, {},
                    form.Controls().SelectMidiComboBox->geometry().center());
  QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
}

TSubmenu ReadInputMenu(TEditDrumStyleForm& form) {
  TSubmenu read;
  WorkInputMenu(form, [&read](QMenu& submenu) {
    for (QAction* action : submenu.actions()) {
      read.Entries << action->text();
      read.Enabled << action->isEnabled();
      if (action->isChecked()) read.Checked << action->text();
    }
    submenu.close();
  });
  return read;
}

void ChooseInMenu(TEditDrumStyleForm& form, const QString& entry) {
  WorkInputMenu(form, [&entry](QMenu& submenu) {
    for (QAction* action : submenu.actions()) {
      if (action->text() != entry) continue;
      QTest::mouseClick(&submenu, Qt::LeftButton, {}, submenu.actionGeometry(action).center());
      return;
    }
    submenu.close();
  });
}

// The log entry of the drum channel's note-on of `note`, if any.
std::optional<TRecordedMessage> DrumNoteOn(const TRecordingDevice& devices, int note) {
  for (const TRecordedMessage& message : devices.Log())
    if (message.Kind == TRecordedMessage::rkShort && message.Status() == 0x99 &&
        message.Data1() == note)
      return message;
  return std::nullopt;
}

void ForgetChosenSource() {
  QSettings(QStringLiteral("velmora"), QStringLiteral("drum-editor"))
      .remove(QStringLiteral("midi/inputSource"));
}

}  // namespace

class TMidiInputWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void theSubmenuListsTheSourcesAndConnectsTheOneChosen();
  void aSourceThatRefusesIsReportedAndLeavesNone();
  void withoutAnInputTheSubmenuOffersNoneAlone();
  void theChoiceIsConnectedAtTheNextWindowWhenItIsThereOrAppears_data();
  void theChoiceIsConnectedAtTheNextWindowWhenItIsThereOrAppears();
  void aSourcePluggedInWhileRunningShowsInTheSubmenu();
  void aHitSoundsAtOnceAsADrum_data();
  void aHitSoundsAtOnceAsADrum();
  void withNoSourceChosenATestPlaySendsWhatItSendsWithoutAnInput();
  void aHitWhileATakeIsRecordedIsWrittenIntoThePattern();

 private:
  TEditDrumStyleForm& CreateWithInput(std::vector<TMidiSource> sources);

  std::unique_ptr<TRecordingMidiInput> Input;
  std::unique_ptr<TEditorFixture> Fixture;
};

void TMidiInputWindowTest::init() { ForgetChosenSource(); }

void TMidiInputWindowTest::cleanup() {
  // The window lets go of the input before the input goes, as in main.
  Fixture.reset();
  Input.reset();
}

TEditDrumStyleForm& TMidiInputWindowTest::CreateWithInput(std::vector<TMidiSource> sources) {
  Fixture.reset();
  Input = std::make_unique<TRecordingMidiInput>(std::move(sources));
  Fixture = std::make_unique<TEditorFixture>();
  Fixture->MidiInput = Input.get();
  return Fixture->CreateActive({kBusy});
}

void TMidiInputWindowTest::theSubmenuListsTheSourcesAndConnectsTheOneChosen() {
  TEditDrumStyleForm& form = CreateWithInput({kPads, kKeys});
  const bool audition = form.Audition().Enabled();
  QTRY_COMPARE(Input->StartCalls(), 1);
  TSubmenu shown = ReadInputMenu(form);
  QCOMPARE(shown.Entries, (QStringList{"无", "Pads MIDI 1", "Keystation"}));
  QCOMPARE(shown.Checked, QStringList{"无"});

  ChooseInMenu(form, QStringLiteral("Keystation"));
  QTRY_COMPARE(Input->Connected(), kKeys.Id);
  QCOMPARE(ReadInputMenu(form).Checked, QStringList{"Keystation"});

  ChooseInMenu(form, QStringLiteral("无"));
  QTRY_COMPARE(Input->Connected(), std::string());
  QCOMPARE(ReadInputMenu(form).Checked, QStringList{"无"});
  QCOMPARE(Input->ConnectCalls(), (std::vector<std::string>{kKeys.Id, ""}));
  // The audition switch beside it did not change on the way.
  QCOMPARE(form.Audition().Enabled(), audition);
  QVERIFY(Fixture->Messages.empty());
}

void TMidiInputWindowTest::aSourceThatRefusesIsReportedAndLeavesNone() {
  TEditDrumStyleForm& form = CreateWithInput({kPads, kKeys});
  ChooseInMenu(form, QStringLiteral("Pads MIDI 1"));
  QTRY_COMPARE(Input->Connected(), kPads.Id);
  Input->SetConnectAccepted(false);
  ChooseInMenu(form, QStringLiteral("Keystation"));
  QTRY_COMPARE(Fixture->Messages.size(), std::size_t{1});
  QCOMPARE(Fixture->Messages[0].Text, QStringLiteral("无法连接MIDI输入 Keystation"));
  QCOMPARE(Input->Connected(), std::string());
  QCOMPARE(ReadInputMenu(form).Checked, QStringList{"无"});
  // Nothing to connect at the next window.
  Input->SetConnectAccepted(true);
  CreateWithInput({kPads, kKeys});
  QTRY_COMPARE(Input->StartCalls(), 1);
  QCOMPARE(Input->ConnectCalls(), std::vector<std::string>{});
}

void TMidiInputWindowTest::withoutAnInputTheSubmenuOffersNoneAlone() {
  Fixture = std::make_unique<TEditorFixture>();
  TEditDrumStyleForm& form = Fixture->CreateActive({kBusy});
  const TSubmenu shown = ReadInputMenu(form);
  QCOMPARE(shown.Entries, QStringList{"无"});
  QCOMPARE(shown.Checked, QStringList{"无"});
  QCOMPARE(shown.Enabled, QList<bool>{false});
}

void TMidiInputWindowTest::theChoiceIsConnectedAtTheNextWindowWhenItIsThereOrAppears_data() {
  QTest::addColumn<bool>("thereAtStart");
  QTest::newRow("there at start") << true;
  QTest::newRow("plugged in later") << false;
}

void TMidiInputWindowTest::theChoiceIsConnectedAtTheNextWindowWhenItIsThereOrAppears() {
  QFETCH(bool, thereAtStart);
  ChooseInMenu(CreateWithInput({kPads, kLater}), QStringLiteral("USB Drums MIDI 1"));
  QTRY_COMPARE(Input->Connected(), kLater.Id);

  // The next run: a new window on a new input.
  CreateWithInput(thereAtStart ? std::vector<TMidiSource>{kPads, kLater}
                               : std::vector<TMidiSource>{kPads});
  QTRY_COMPARE(Input->StartCalls(), 1);
  if (!thereAtStart) {
    QTest::qWait(50);
    QCOMPARE(Input->Connected(), std::string());
    // Plugged in from the input's own thread.
    std::thread([input = Input.get()] { input->SetSources({kPads, kLater}); }).join();
  }
  QTRY_COMPARE(Input->Connected(), kLater.Id);
  QCOMPARE(Input->ConnectCalls(), std::vector<std::string>{kLater.Id});

  // Unplugged and plugged in again: listened to again.
  Input->SetSources({kPads});
  QTRY_COMPARE(Fixture->Form().InputChoice().Sources(), std::vector<TMidiSource>{kPads});
  QCOMPARE(Input->Connected(), std::string());
  Input->SetSources({kLater, kPads});
  QTRY_COMPARE(Input->Connected(), kLater.Id);
}

void TMidiInputWindowTest::aSourcePluggedInWhileRunningShowsInTheSubmenu() {
  TEditDrumStyleForm& form = CreateWithInput({kPads});
  QTRY_COMPARE(Input->StartCalls(), 1);
  QCOMPARE(ReadInputMenu(form).Entries, (QStringList{"无", "Pads MIDI 1"}));
  std::thread([input = Input.get()] { input->SetSources({kPads, kKeys, kLater}); }).join();
  QTRY_COMPARE(form.InputChoice().Sources().size(), std::size_t{3});
  QCOMPARE(ReadInputMenu(form).Entries,
           (QStringList{"无", "Pads MIDI 1", "Keystation", "USB Drums MIDI 1"}));
  std::thread([input = Input.get()] { input->SetSources({kLater}); }).join();
  QTRY_COMPARE(form.InputChoice().Sources().size(), std::size_t{1});
  QCOMPARE(ReadInputMenu(form).Entries, (QStringList{"无", "USB Drums MIDI 1"}));
}

void TMidiInputWindowTest::aHitSoundsAtOnceAsADrum_data() {
  QTest::addColumn<bool>("playing");
  QTest::addColumn<bool>("audition");
  QTest::newRow("idle") << false << true;
  QTest::newRow("while a test plays") << true << true;
  QTest::newRow("idle, 试听 off") << false << false;
  QTest::newRow("while a test plays, 试听 off") << true << false;
}

void TMidiInputWindowTest::aHitSoundsAtOnceAsADrum() {
  QFETCH(bool, playing);
  QFETCH(bool, audition);
  TEditDrumStyleForm& form = CreateWithInput({kPads, kKeys});
  form.Audition().SetEnabled(audition);
  ChooseInMenu(form, QStringLiteral("Pads MIDI 1"));
  QTRY_COMPARE(Input->Connected(), kPads.Id);
  if (playing) {
    QTest::mouseClick(form.Controls().StartButton, Qt::LeftButton);
    QTRY_VERIFY(DrumNoteOn(Fixture->Devices, 36).has_value());
  }
  Fixture->Devices.ClearLog();

  std::thread::id inputThread;
  bool reported = false;
  std::optional<TRecordedMessage> atReturn;
  std::thread([&] {
    inputThread = std::this_thread::get_id();
    reported = Input->Play(kStruck, 99);
    // Sent before the input's call returned: nothing waited for the window.
    atReturn = DrumNoteOn(Fixture->Devices, kStruck);
  }).join();
  QVERIFY(reported);
  QVERIFY(atReturn.has_value());
  QCOMPARE(atReturn->Data2(), 99);
  QCOMPARE(atReturn->Thread, inputThread);

  // It ends by itself, whatever the test does meanwhile.
  QTRY_VERIFY([&] {
    for (const TRecordedMessage& message : Fixture->Devices.Log())
      if (message.Kind == TRecordedMessage::rkShort && message.Status() == 0x89 &&
          message.Data1() == kStruck)
        return true;
    return false;
  }());
  QCOMPARE(form.Engine().Start(), playing);
}

// Messages are compared up to the eighth drum note of the test: the engine's
// own, as it plays them on every run.
void TMidiInputWindowTest::withNoSourceChosenATestPlaySendsWhatItSendsWithoutAnInput() {
  auto testPlay = [](TEditorFixture& fixture) {
    TEditDrumStyleForm& form = fixture.CreateActive({kBusy});
    form.Controls().TempoSpinEdit->setValue(240);
    QTest::mouseClick(form.Controls().StartButton, Qt::LeftButton);
    auto drumNoteOns = [&fixture] {
      int count = 0;
      for (const std::vector<std::uint8_t>& m : fixture.Devices.Messages())
        if (m.size() == 3 && m[0] == 0x99) ++count;
      return count;
    };
    if (!QTest::qWaitFor([&] { return drumNoteOns() >= 8; }, 20000)) return std::vector<std::vector<std::uint8_t>>{};
    QTest::mouseClick(form.Controls().StartButton, Qt::LeftButton);
    std::vector<std::vector<std::uint8_t>> messages = fixture.Devices.Messages();
    int seen = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (messages[i].size() == 3 && messages[i][0] == 0x99 && ++seen == 8) {
        messages.resize(i + 1);
        break;
      }
    }
    return messages;
  };
  std::vector<std::vector<std::uint8_t>> withoutInput;
  {
    TEditorFixture fixture;
    withoutInput = testPlay(fixture);
  }
  TRecordingMidiInput input({kPads, kKeys});
  std::vector<std::vector<std::uint8_t>> withInput;
  {
    TEditorFixture fixture;
    fixture.MidiInput = &input;
    withInput = testPlay(fixture);
    QCOMPARE(input.StartCalls(), 1);
    // Hits from a source not chosen reach nothing.
    QVERIFY(!input.Play(kStruck, 100));
  }
  QVERIFY(!withoutInput.empty());
  QCOMPARE(withInput, withoutInput);
}

// The input's hits reach the take as they reach the output: struck on a
// drum no track plays, the hit takes a row that is off.
void TMidiInputWindowTest::aHitWhileATakeIsRecordedIsWrittenIntoThePattern() {
  TEditDrumStyleForm& form = CreateWithInput({kPads});
  ChooseInMenu(form, QStringLiteral("Pads MIDI 1"));
  QTRY_COMPARE(Input->Connected(), kPads.Id);
  form.Controls().TempoSpinEdit->setValue(240);
  for (int row = 4; row < 8; ++row)
    QVERIFY(PatternText(form, row).find('X') == std::string::npos);
  form.RecordAction()->setChecked(true);
  QTest::mouseClick(form.Controls().StartButton, Qt::LeftButton);
  QTRY_VERIFY(DrumNoteOn(Fixture->Devices, 36).has_value());
  bool reported = false;
  std::thread([&] { reported = Input->Play(kStruck, 100); }).join();
  QVERIFY(reported);
  auto written = [&form] {
    for (int row = 4; row < 8; ++row)
      if (PatternText(form, row).find('X') != std::string::npos) return row;
    return -1;
  };
  QTRY_VERIFY(written() >= 0);
  QVERIFY(form.Controls().IncludeCheckBoxes[written()]->isChecked());
  QTest::mouseClick(form.Controls().StartButton, Qt::LeftButton);
  form.RecordAction()->setChecked(false);
}

QTEST_MAIN(TMidiInputWindowTest)
#include "MidiInputWindowTest.moc"
