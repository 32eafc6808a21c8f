// The device list while a device opens: the output selects on a thread of
// its own, and only once the window has painted, so the window shows and
// returns to its event loop at once, shows that the
// device is opening, reports a failure once it is known, starts a test
// asked for meanwhile when the device is open, and quits without waiting.

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "app/EditorControls.h"
#include "engine/AutoAccomp.h"
#include "midi/MidiOut.h"

namespace {

// Every step of row 0 is struck, step 0 by rows 0..2 together.
const TDrumStyleType kBusy = MakeDrumStyle(
    "Busy", 4, false, {"XXXX XXXX XXXX XXXX", "X--- ---- ---- ----", "X--- ---- ---- ----"}, 3);

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// Index in the log of the last open of device id, or -1.
int LastOpenOf(const std::vector<TRecordedMessage>& log, int id) {
  for (int i = static_cast<int>(log.size()) - 1; i >= 0; --i)
    if (log[i].Kind == TRecordedMessage::rkOpen && log[i].Device == id) return i;
  return -1;
}

// The percussion note-ons after entry `from` that are due with the first of
// them: the first step heard.
std::set<int> FirstStepHeard(const std::vector<TRecordedMessage>& log, int from) {
  std::set<int> notes;
  TMidiTime due{};
  for (std::size_t i = static_cast<std::size_t>(from); i < log.size(); ++i) {
    const TRecordedMessage& m = log[i];
    if (m.Kind != TRecordedMessage::rkShort || m.Status() != 0x99 || m.Data2() == 0) continue;
    if (notes.empty()) due = m.Due;
    if (m.Due != due) break;
    notes.insert(m.Data1());
  }
  return notes;
}

enum TStartWay { swClick, swSpace, swEnter };

void PressStart(TEditDrumStyleForm& form, TStartWay way) {
  QPushButton* button = form.Controls().StartButton;
  if (way == swClick) {
    button->click();
    return;
  }
  button->setFocus();
  QTest::keyClick(form.windowHandle(), way == swSpace ? Qt::Key_Space : Qt::Key_Return);
}

}  // namespace

Q_DECLARE_METATYPE(TStartWay)

class TDeviceOpeningTest : public QObject {
  Q_OBJECT

 private slots:
  void deviceOpensOnceTheWindowHasPainted();
  void deviceChangeReturnsAtOnceAndShowsTheListBusy();
  void failureIsReportedOnceTheDeviceIsKnown();
  void testStartedWhileTheDeviceOpensBeginsWhenItIsOpen_data();
  void testStartedWhileTheDeviceOpensBeginsWhenItIsOpen();
  void stopWhileTheDeviceOpensCancelsTheStart();
  void closingWhileTheDeviceOpensLeavesItClosed();
};

void TDeviceOpeningTest::deviceOpensOnceTheWindowHasPainted() {
  TEditorFixture fixture({"Synth A", "Port B"});
  fixture.WriteDrumStyleFile({kBusy});
  TEditDrumStyleForm& form = fixture.Build(fixture.Devices, nullptr);
  QVERIFY(DeviceOpening(form));
  PressStart(form, swClick);
  QCOMPARE(form.Controls().StartButton->text(), Utf8("停止测试"));
  // Built, not yet shown: the device waits, however long that takes.
  QTest::qWait(200);
  QVERIFY(fixture.Devices.Log().empty());
  QVERIFY(!form.Engine().Start());

  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QTRY_VERIFY(form.Engine().Start());
  QVERIFY(!DeviceOpening(form));
  QCOMPARE(form.MidiOut().DevID(), kMidiMapper);
  // The test asked for before begins on the opened device, from its first step.
  QTRY_VERIFY(!FirstStepHeard(fixture.Devices.Log(), 0).empty());
  QCOMPARE(FirstStepHeard(fixture.Devices.Log(), 0), (std::set<int>{36, 38, 40}));
  QVERIFY(fixture.Messages.empty());
}

void TDeviceOpeningTest::deviceChangeReturnsAtOnceAndShowsTheListBusy() {
  TEditorFixture fixture({"Synth A", "Port B"});
  TEditDrumStyleForm& form = fixture.CreateActive({kBusy});
  QComboBox* list = form.Controls().SelectMidiComboBox;
  QVERIFY(!DeviceOpening(form));
  QCOMPARE(form.MidiOut().DevID(), kMidiMapper);
  fixture.Devices.ClearLog();

  ChooseItem(list, 2);
  // Back in the event loop before the device's close delay is over.
  QVERIFY(DeviceOpening(form));
  QVERIFY(form.MidiOut().Selecting());
  QCOMPARE(LastOpenOf(fixture.Devices.Log(), 1), -1);
  // The window answers meanwhile.
  form.Controls().HintButton->click();
  QVERIFY(form.ShowHints());
  QVERIFY(DeviceOpening(form));

  QTRY_VERIFY(!DeviceOpening(form));
  QCOMPARE(form.MidiOut().DevID(), 1);
  QVERIFY(!form.MidiOut().Selecting());
  const std::vector<TRecordedMessage> log = fixture.Devices.Log();
  QVERIFY(LastOpenOf(log, 1) >= 0);
  // Opened and set up by a thread that is not the window's.
  for (const TRecordedMessage& m : log)
    if (m.Kind == TRecordedMessage::rkOpen || m.Kind == TRecordedMessage::rkClose)
      QVERIFY(m.Thread != std::this_thread::get_id());
  QVERIFY(fixture.Messages.empty());
}

void TDeviceOpeningTest::failureIsReportedOnceTheDeviceIsKnown() {
  TEditorFixture fixture({"Synth A", "Port B"});
  fixture.Devices.SetOpenResult(1, kMidiAllocated);
  TEditDrumStyleForm& form = fixture.Create();
  QVERIFY(fixture.Messages.empty());

  ChooseItem(form.Controls().SelectMidiComboBox, 2);
  QVERIFY(fixture.Messages.empty());
  QTRY_COMPARE(fixture.Messages.size(), std::size_t{1});
  QVERIFY(!DeviceOpening(form));
  QCOMPARE(fixture.Messages[0].Caption, Utf8("Velmora鼓点编辑器"));
  QCOMPARE(fixture.Messages[0].Text,
           Utf8("下列MIDI输出设备已被占用:\rPort B\r你可以关闭其他使用该MIDI设备的程序，\r"
                "然后再次选择该MIDI设备；\r或者选择别的未被占用的MIDI输出设备。"));

  // Quick changes report only where they end: here a device that opens.
  ChooseItem(form.Controls().SelectMidiComboBox, 2);
  ChooseItem(form.Controls().SelectMidiComboBox, 1);
  QTRY_VERIFY(!DeviceOpening(form));
  QCOMPARE(form.MidiOut().DevID(), 0);
  QCOMPARE(fixture.Messages.size(), std::size_t{1});
}

void TDeviceOpeningTest::testStartedWhileTheDeviceOpensBeginsWhenItIsOpen_data() {
  QTest::addColumn<TStartWay>("way");
  QTest::newRow("click") << swClick;
  QTest::newRow("space") << swSpace;
  QTest::newRow("enter") << swEnter;
}

void TDeviceOpeningTest::testStartedWhileTheDeviceOpensBeginsWhenItIsOpen() {
  QFETCH(TStartWay, way);
  TEditorFixture fixture({"Synth A", "Port B"});
  TEditDrumStyleForm& form = fixture.CreateActive({kBusy});
  fixture.Devices.ClearLog();

  ChooseItem(form.Controls().SelectMidiComboBox, 2);
  PressStart(form, way);
  QCOMPARE(form.Controls().StartButton->text(), Utf8("停止测试"));
  QVERIFY(DeviceOpening(form));
  QVERIFY(!form.Engine().Start());

  QTRY_VERIFY(form.Engine().Start());
  QVERIFY(!DeviceOpening(form));
  // Its first note on the new device is its first step, whole.
  QTRY_VERIFY(!FirstStepHeard(fixture.Devices.Log(), 0).empty());
  const std::vector<TRecordedMessage> log = fixture.Devices.Log();
  const int opened = LastOpenOf(log, 1);
  QVERIFY(opened >= 0);
  QCOMPARE(FirstStepHeard(log, 0), (std::set<int>{36, 38, 40}));
  for (int i = 0; i < opened; ++i)
    QVERIFY(log[i].Kind != TRecordedMessage::rkShort || (log[i].Status() & 0xF0) != 0x90);

  PressStart(form, swClick);
  QVERIFY(!form.Engine().Start());
  QCOMPARE(form.Controls().StartButton->text(), Utf8("测试鼓点"));
}

void TDeviceOpeningTest::stopWhileTheDeviceOpensCancelsTheStart() {
  TEditorFixture fixture({"Synth A", "Port B"});
  TEditDrumStyleForm& form = fixture.CreateActive({kBusy});
  fixture.Devices.ClearLog();

  ChooseItem(form.Controls().SelectMidiComboBox, 2);
  PressStart(form, swClick);
  PressStart(form, swClick);
  QCOMPARE(form.Controls().StartButton->text(), Utf8("测试鼓点"));
  QTRY_VERIFY(!DeviceOpening(form));
  // The start would have come with the device: it did not.
  QVERIFY(!form.Engine().Start());
  QCOMPARE(form.Controls().StartButton->text(), Utf8("测试鼓点"));
  QVERIFY(FirstStepHeard(fixture.Devices.Log(), 0).empty());
}

void TDeviceOpeningTest::closingWhileTheDeviceOpensLeavesItClosed() {
  TRecordingDevice devices({"Synth A", "Port B"});
  {
    TEditorFixture fixture;
    TEditDrumStyleForm& form = fixture.Create(devices, nullptr);
    QVERIFY(!DeviceOpening(form));
    PressStart(form, swClick);
    QVERIFY(form.Engine().Start());
    // The start's own selections closed the mapper once already.
    const int closesBefore = devices.CloseCalls();
    ChooseItem(form.Controls().SelectMidiComboBox, 2);
    ChooseItem(form.Controls().SelectMidiComboBox, 1);
    QTRY_COMPARE(devices.CloseCalls(), closesBefore + 1);
    // The window goes with the fixture while the device is in its close delay.
  }
  QCOMPARE(devices.OpenHandles(), 0);
  QCOMPARE(devices.InvalidHandleCalls(), 0);
  const std::vector<TRecordedMessage> log = devices.Log();
  // Neither device asked for was opened, and nothing reached a device after
  // its close.
  QCOMPARE(LastOpenOf(log, 1), -1);
  QCOMPARE(LastOpenOf(log, 0), -1);
  QCOMPARE(log.back().Kind, TRecordedMessage::rkClose);
  QVERIFY(log.back().Thread != std::this_thread::get_id());
}

QTEST_MAIN(TDeviceOpeningTest)
#include "DeviceOpeningTest.moc"
