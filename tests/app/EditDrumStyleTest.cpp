// The editor window on the offscreen platform, with the recording MIDI device
// and a temporary program folder: start-up, mouse editing, layout, commands.

#include <QCheckBox>
#include <QComboBox>
#include <QHelpEvent>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolTip>
#include <cstring>
#include <thread>

#include "AppTestSupport.h"
#include "app/EditorControls.h"
#include "engine/AutoAccomp.h"
#include "engine/TestPlayStyle.h"
#include "midi/DrumNoteNames.h"
#include "midi/MidiOut.h"
#include "styles/DrumStyleFile.h"
#include "styles/PatternText.h"
#include "styles/Presets.h"

namespace {

// Four beats in one bar: row 0 strikes each beat's first step, row 1 is the mixed figure the
// right-press cases use, and row 2 fills the first beat.
const TDrumStyleType kFour = MakeDrumStyle(
    "Four", 4, false, {"X--- X--- X--- X---", "X-X- -XXX ---- ----", "XXXX ---- ---- ----"}, 2);
const TDrumStyleType kThree =
    MakeDrumStyle("Three", 3, false, {"X--- X--- X---", "-X-- -X-- -X--"}, 1);
// With zero beats and no rows, the window shows this style with no time signature ("None"), as
// noneThenTwoFourGivesRests checks.
const TDrumStyleType kEmpty = MakeDrumStyle("Empty", 0, false, {}, 0);

// Slots 1..3 of the list hold kFour, kThree and kEmpty.
void WriteTestStyles(TEditorFixture& fixture) {
  // The file holds just these three records: 129 header bytes plus 603 per record, the size
  // pasteReplacesTheShownStyle checks.
  fixture.WriteDrumStyleFile({kFour, kThree, kEmpty});
}

// The comparison covers the whole object representation, padding included, so the records must
// match byte for byte and not just field by field.
bool SameBytes(const TDrumStyleType& a, const TDrumStyleType& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// Note-ons of the percussion channel in the recorded log, as note numbers.
std::vector<int> PercussionNoteOns(const TRecordingDevice& devices) {
  std::vector<int> notes;
  // Index 9 is the percussion channel. The low byte of each word is the status and the next byte
  // is the note number. A note-on with velocity 0 is counted too.
  for (std::uint32_t word : devices.ChannelMessages(9))
    if ((word & 0xF0) == 0x90) notes.push_back(static_cast<int>((word >> 8) & 0x7F));
  return notes;
}

}  // namespace

class TEditDrumStyleTest : public QObject {
  Q_OBJECT

 private slots:
  void startUpWithoutFilesShowsTheFirstPreset();
  void startUpListsEveryDevice();
  void failingDeviceTextIsShownTwice_data();
  void failingDeviceTextIsShownTwice();
  void windowHasItsDesignedControls();
  void tabOrderFollowsTheDesign();
  void leftPressTogglesOneStep();
  void rightPressTogglesABeatGroup();
  void doubleClickTogglesTwice();
  void leftClickCommitsOnlyWhilePlaying();
  void twoBarsRefitsTextsAndShowsOneBarLine();
  void timeSignatureChangeCutsAndRepeats();
  void noneDisablesControlsAndCommitsNothing();
  void noneThenTwoFourGivesRests();
  void descriptionIsCutTo64Bytes();
  void startAndStopShowCaptionsAndBeats();
  void beatDisplayEndsOnTheLatestNumber();
  void copyTakesTheLastCommit();
  void copyOfAStyleWithoutTimeSignatureDisablesPaste();
  void switchingStylesDiscardsUncommittedEdits();
  void pasteReplacesTheShownStyle();
  void saveWritesTheWholeFileThenOneSlot();
  void listItemIsRenamedOnlyByStartOrSave();
  void failedSaveIsReportedWithFileAndReason();
  void hintsFollowTheWindowSwitch();
  void pickListsAndNumberFieldsIgnoreTyping();
  void remarkEditTakesFreeText();
  void coreTestStyleMatchesTheWindow();
};

void TEditDrumStyleTest::startUpWithoutFilesShowsTheFirstPreset() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = fixture.Create();

  // With no file present, the list still has 72 slots: the presets come first, and every later
  // slot reads None.
  QCOMPARE(form.Controls().SelectDrumStyleComboBox->count(), 72);
  QCOMPARE(form.Controls().SelectDrumStyleComboBox->currentIndex(), 0);
  for (int k = 0; k < kPresetStyleCount; ++k) {
    const std::string name = PresetStyles()[static_cast<std::size_t>(k)].Main.Percuss.Name.Utf8();
    // List items are numbered from 1 in the form "N: name".
    QCOMPARE(form.Controls().SelectDrumStyleComboBox->itemText(k),
             QString::number(k + 1) + ": " + QString::fromStdString(name));
  }
  for (int k = 18; k < 72; ++k)
    QCOMPARE(form.Controls().SelectDrumStyleComboBox->itemText(k),
             QString::number(k + 1) + ": None");

  // Drum style 1 is the first preset's percussion part, Stop made equal to Play.
  const TDrumStyleType& preset = PresetStyles()[0].Main.Percuss;
  const TDrumStyleType& current = form.CurrentDrumStyle();
  QCOMPARE(form.Controls().RemarkEdit->text().toStdString(), preset.Name.Utf8());
  QCOMPARE(current.Beats, preset.Beats);
  QCOMPARE(current.TwoBars, preset.TwoBars);
  for (int t = 0; t < kDrumTrackCount; ++t) {
    QCOMPARE(current.Tracks[t].Enabled, preset.Tracks[t].Enabled);
    QCOMPARE(current.Tracks[t].Note, preset.Tracks[t].Note);
    QCOMPARE(current.Tracks[t].Volume, preset.Tracks[t].Volume);
    QCOMPARE(PatternText(form, t), TrackText(preset, t));
    // Every track's Stop steps are a copy of its Play steps.
    QVERIFY(std::memcmp(current.Tracks[t].Stop, current.Tracks[t].Play, kMaxPatternSteps) == 0);
  }
  // The bank's slot 0, the engine's test style, its bar length and its percussion volume of 9 all
  // come from the same record.
  QVERIFY(SameBytes(form.DrumStyleBank().DrumStyles[0], current));
  QVERIFY(SameBytes(form.TestStyle().Main.Percuss, current));
  QCOMPARE(form.TestStyle().BeatsPerBar, current.Beats);
  QCOMPARE(form.TestStyle().Main.PercussVolume, 9);

  // Copy buffer blank, paste off, stopped, beat display 0, no message.
  QCOMPARE(form.CopyBuffer().Beats, 0);
  QVERIFY(!form.Controls().PasteButton->isEnabled());
  QVERIFY(!form.Engine().Start());
  QCOMPARE(form.Controls().StartButton->text(), Utf8("测试鼓点"));
  QCOMPARE(form.Controls().BeatNumLabel->text(), Utf8("0"));
  QVERIFY(fixture.Messages.empty());

  // The engine holds drum style 1: its first step strikes the enabled
  // tracks that play step 0.
  std::vector<int> expected;
  for (const TPercussTrackType& track : current.Tracks)
    if (track.Enabled && track.Play[0] == 1) expected.push_back(track.Note);
  QVERIFY(!expected.empty());
  fixture.Devices.ClearLog();
  // One Tick plays the first step at once, so the log then holds step 0's notes in track order,
  // which is the order the vector comparison needs.
  form.Engine().Tick();
  QCOMPARE(PercussionNoteOns(fixture.Devices), expected);
}

void TEditDrumStyleTest::startUpListsEveryDevice() {
  TEditorFixture fixture({"Synth A", "Port B"});
  TEditDrumStyleForm& form = fixture.Create();
  // Item 0 is the mapper, and each device follows in its own order.
  QCOMPARE(form.Controls().SelectMidiComboBox->count(), 3);
  QCOMPARE(form.Controls().SelectMidiComboBox->itemText(0), Utf8("Midi Mapper"));
  QCOMPARE(form.Controls().SelectMidiComboBox->itemText(1), Utf8("Synth A"));
  QCOMPARE(form.Controls().SelectMidiComboBox->itemText(2), Utf8("Port B"));
  // Right after creation no device is open yet.
  QCOMPARE(form.MidiOut().DevID(), -1);

  // Picking a device opens it.
  ChooseItem(form.Controls().SelectMidiComboBox, 2);
  QTRY_COMPARE(form.MidiOut().DevID(), 1);
  QTRY_VERIFY(!DeviceOpening(form));
  QVERIFY(fixture.Messages.empty());
}

void TEditDrumStyleTest::failingDeviceTextIsShownTwice_data() {
  // Two rows: no device at all, or a mapper whose open fails with kMidiAllocated.
  QTest::addColumn<bool>("noDevices");
  QTest::addColumn<QString>("expected");
  QTest::newRow("no device") << true << Utf8("没有MIDI输出设备!");
  QTest::newRow("mapper in use")
      << false
      << Utf8(
             "下列MIDI输出设备已被占用:\rMIDI Mapper\r你可以关闭其他使用该MIDI设备的程序，\r"
             "然后再次选择该MIDI设备；\r或者选择别的未被占用的MIDI输出设备。");
}

void TEditDrumStyleTest::failingDeviceTextIsShownTwice() {
  QFETCH(bool, noDevices);
  QFETCH(QString, expected);
  TEditorFixture fixture(noDevices ? std::vector<std::string>{} : std::vector<std::string>{"Busy"});
  if (!noDevices) fixture.Devices.SetOpenResult(kMidiMapper, kMidiAllocated);
  TEditDrumStyleForm& form = fixture.Create();
  // Both messages arrive after the asynchronous open, so the count is awaited and not checked at
  // once.
  QTRY_COMPARE(fixture.Messages.size(), std::size_t{2});
  for (const TShownMessage& message : fixture.Messages) {
    QCOMPARE(message.Caption, Utf8("Velmora鼓点编辑器"));
    QCOMPARE(message.Text, expected);
  }
  // With no devices only the mapper item is listed; with the single "Busy" device there are two
  // items.
  QCOMPARE(form.Controls().SelectMidiComboBox->count(), noDevices ? 1 : 2);
  // The editor stays usable.
  form.Controls().StartButton->click();
  QVERIFY(form.Engine().Start());
  form.Controls().StartButton->click();
}

void TEditDrumStyleTest::windowHasItsDesignedControls() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = fixture.Create();
  QCOMPARE(form.windowTitle(), Utf8("Velmora鼓点编辑器"));
  QCOMPARE(form.size(), QSize(632, 329));
  // Equal minimum and maximum sizes keep the window at 632 by 329 pixels, and it has no minimize
  // or maximize buttons.
  QCOMPARE(form.minimumSize(), form.maximumSize());
  QVERIFY(!(form.windowFlags() & Qt::WindowMinMaxButtonsHint));
  QCOMPARE(form.font().pixelSize(), 12);

  struct TButtonCase {
    QPushButton* Button;
    QRect Geometry;
    const char* Caption;
    const char* Hint;
  };
  // Six buttons of 75 by 25 pixels in three columns at x 384, 464 and 544, on rows y 264 and 296.
  // Only Save and Hint carry a tooltip.
  for (const TButtonCase& c :
       {TButtonCase{form.Controls().CopyButton, {384, 264, 75, 25}, "复制鼓点", ""},
        {form.Controls().PasteButton, {384, 296, 75, 25}, "粘贴鼓点", ""},
        {form.Controls().StartButton, {464, 264, 75, 25}, "测试鼓点", ""},
        {form.Controls().SaveButton,
         {464, 296, 75, 25},
         "保存鼓点",
         "保存鼓点文件DrumStyles.cfg。"},
        {form.Controls().HintButton, {544, 264, 75, 25}, "打开提示", "打开或关闭提示"},
        {form.Controls().AboutButton, {544, 296, 75, 25}, "关于…", ""}}) {
    QCOMPARE(c.Button->geometry(), c.Geometry);
    QCOMPARE(c.Button->text(), Utf8(c.Caption));
    QCOMPARE(c.Button->toolTip(), Utf8(c.Hint));
  }
  // The labels' heights may grow downward to hold the substitute font.
  QCOMPARE(form.Controls().Label2->geometry().topLeft(), QPoint(8, 272));
  QCOMPARE(form.Controls().Label2->width(), 108);
  QVERIFY(form.Controls().Label2->height() >= 12);
  QCOMPARE(form.Controls().Label2->text(), Utf8("选择要编辑的鼓点："));
  QCOMPARE(form.Controls().Label1->geometry().topLeft(), QPoint(8, 304));
  QCOMPARE(form.Controls().Label1->width(), 108);
  QVERIFY(form.Controls().Label1->height() >= 12);
  QCOMPARE(form.Controls().Label1->text(), Utf8("选择MIDI输出设备："));
  QCOMPARE(form.Controls().SelectDrumStyleComboBox->geometry(), QRect(120, 264, 201, 20));
  QCOMPARE(form.Controls().SelectMidiComboBox->geometry(), QRect(120, 296, 201, 20));
  QCOMPARE(form.Controls().BeatNumLabel->pos(), QPoint(344, 272));
  QCOMPARE(form.Controls().BeatNumLabel->font().pixelSize(), 32);
  QVERIFY(form.Controls().BeatNumLabel->font().bold());
  QCOMPARE(form.Controls().BeatNumLabel->toolTip(), Utf8("开始伴奏后的拍号"));

  QCOMPARE(form.Controls().RemarkLabel->pos(), QPoint(16, 21));
  QCOMPARE(form.Controls().RemarkLabel->text(), Utf8("描述："));
  QCOMPARE(form.Controls().RemarkEdit->geometry().topLeft(), QPoint(56, 16));
  QCOMPARE(form.Controls().RemarkEdit->width(), 248);
  QCOMPARE(form.Controls().TwoBarsCheckBox->geometry().topLeft(), QPoint(336, 19));
  QCOMPARE(form.Controls().TwoBarsCheckBox->text(), Utf8("两小节"));
  QCOMPARE(form.Controls().TwoBarsCheckBox->toolTip(), Utf8("鼓点长度是一小节还是两小节"));
  QCOMPARE(form.Controls().TimeSignatureLabel->pos(), QPoint(414, 20));
  QCOMPARE(form.Controls().TimeSignatureComboBox->geometry().topLeft(), QPoint(456, 16));
  QCOMPARE(form.Controls().TimeSignatureComboBox->count(), 4);
  QCOMPARE(form.Controls().TimeSignatureComboBox->itemText(0), Utf8("None"));
  QCOMPARE(form.Controls().TimeSignatureComboBox->itemText(3), Utf8("4/4"));
  QCOMPARE(form.Controls().TimeSignatureComboBox->toolTip(), Utf8("拍号"));
  QCOMPARE(form.Controls().TempoLabel->pos(), QPoint(524, 21));
  QCOMPARE(form.Controls().TempoSpinEdit->geometry().topLeft(), QPoint(560, 16));
  QCOMPARE(form.Controls().TempoSpinEdit->value(), 120);
  QCOMPARE(form.Controls().TempoSpinEdit->minimum(), 30);
  QCOMPARE(form.Controls().TempoSpinEdit->maximum(), 240);
  QCOMPARE(form.Controls().TempoSpinEdit->singleStep(), 5);
  QCOMPARE(form.Controls().TempoSpinEdit->toolTip(), Utf8("速度（拍/分）"));

  const QString patternHint = Utf8(
      "鼓点编辑。\n\r鼠标左键单击可切换该位置是否演奏，\n\r鼠标右键可切换整个四分音符为X或-"
      "。\n\r\n\r"
      "可允许8件乐器同时演奏。\n\r分辩率为16分音符。\n\r最大允许编辑长度为两小节。");
  // Each track row's top is 56 + 24 * i, so track 7 sits at y 224.
  for (int i = 0; i < kDrumTrackCount; ++i) {
    const int top = 56 + 24 * i;
    QCOMPARE(form.Controls().IncludeCheckBoxes[i]->pos(), QPoint(8, top));
    QCOMPARE(form.Controls().IncludeCheckBoxes[i]->width(), 25);
    QCOMPARE(form.Controls().IncludeCheckBoxes[i]->property("Tag").toInt(), i);
    QCOMPARE(form.Controls().VolumeSpinEdits[i]->pos(), QPoint(30, top));
    QCOMPARE(form.Controls().VolumeSpinEdits[i]->width(), 30);
    QCOMPARE(form.Controls().VolumeSpinEdits[i]->maximum(), 9);
    QCOMPARE(form.Controls().InstrumentComboBoxes[i]->pos(), QPoint(64, top));
    QCOMPARE(form.Controls().InstrumentComboBoxes[i]->width(), 154);
    // Item k is note k + 13: item 0 is note 13, item 60 is 73 and item 71 is 84.
    // pasteReplacesTheShownStyle relies on the same offset.
    QCOMPARE(form.Controls().InstrumentComboBoxes[i]->count(), 72);
    QCOMPARE(form.Controls().InstrumentComboBoxes[i]->itemText(0), Utf8("13:(XG)Surdo Mute"));
    QCOMPARE(form.Controls().InstrumentComboBoxes[i]->itemText(60), Utf8("73:Short Gruro"));
    QCOMPARE(form.Controls().InstrumentComboBoxes[i]->itemText(71), Utf8("84:(XG)Bell Tree"));
    QCOMPARE(form.Controls().PatternLabels[i]->pos(), QPoint(227, top));
    QCOMPARE(form.Controls().PatternLabels[i]->toolTip(), patternHint);
    QCOMPARE(form.Controls().PatternLabels[i]->font().pixelSize(), 16);
    QVERIFY(form.Controls().PatternLabels[i]->font().bold());
    // One 10-pixel cell per character.
    QCOMPARE(form.Controls().PatternLabels[i]->width(),
             10 * form.Controls().PatternLabels[i]->Text().size());
    // Each row has one underline per beat group, 50 pixels apart from x 227: four 10-pixel steps
    // plus one 10-pixel space. Each underline is 41 wide, 17 pixels below the row top, and its tag
    // is i * 8 + j, so row 2, group 3 has tag 19.
    for (int j = 0; j < 8; ++j) {
      QCOMPARE(form.Controls().BeatUnderlines[i][j]->geometry(),
               QRect(227 + 50 * j, top + 17, 41, 5));
      QCOMPARE(form.Controls().BeatUnderlines[i][j]->property("Tag").toInt(), i * 8 + j);
    }
  }
  // Group k covers x 227 + 50k to 267 + 50k. Its bar line starts 45 pixels in, in the middle of
  // the following space, and spans 192 pixels: 8 rows of 24.
  for (int k = 0; k < 7; ++k)
    QCOMPARE(form.Controls().BarLines[k]->geometry(), QRect(227 + 50 * k + 45, 56, 2, 192));
  // The bitmaps draw white as transparent: the underline's middle row is clear.
  const QPixmap underline = form.Controls().BeatUnderlines[0][0]->pixmap();
  QVERIFY(!underline.mask().isNull());
  const QImage mask = underline.mask().toImage();
  // The corner row and row 4 share one mask state, and the middle row has the opposite one.
  QCOMPARE(mask.pixelColor(5, 2),
           mask.pixelColor(0, 0) == Qt::color1 ? QColor(Qt::color0) : QColor(Qt::color1));
  QCOMPARE(mask.pixelColor(5, 4), mask.pixelColor(0, 0));
}

void TEditDrumStyleTest::tabOrderFollowsTheDesign() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = fixture.Create();
  // Buttons and shared fields come first, then each track's include switch, volume, instrument and
  // pattern in row order. The pattern labels take focus too.
  QList<QWidget*> expected = {form.Controls().CopyButton,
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
    expected << form.Controls().IncludeCheckBoxes[i] << form.Controls().VolumeSpinEdits[i]
             << form.Controls().InstrumentComboBoxes[i] << form.Controls().PatternLabels[i];
  QList<QWidget*> chain;
  QWidget* w = form.Controls().CopyButton;
  // The walk follows the focus chain from the copy button, keeps only the listed widgets in the
  // order met and skips any others. It ends after one lap or once as many widgets as expected have
  // been gathered.
  do {
    if (expected.contains(w)) chain << w;
    w = w->nextInFocusChain();
  } while (w != form.Controls().CopyButton && chain.size() < expected.size());
  QCOMPARE(chain, expected);
}

void TEditDrumStyleTest::leftPressTogglesOneStep() {
  TEditorFixture fixture;
  WriteTestStyles(fixture);
  TEditDrumStyleForm& form = fixture.Create();
  struct TCase {
    int X;
    const char* Expected;
  };
  // The press maps x to a character cell of x / 10. Cells 0..3 are steps 0..3 and cell 4 (x
  // 40..49) is a space, which toggles nothing. x 50 is cell 5, step 4. x 185 is cell 18, the last
  // step. x 195 is cell 19, past the 19-character text.
  for (const TCase& c : {TCase{0, "---- X--- X--- X---"},
                         {9, "---- X--- X--- X---"},
                         {10, "XX-- X--- X--- X---"},
                         {40, "X--- X--- X--- X---"},
                         {49, "X--- X--- X--- X---"},
                         {50, "X--- ---- X--- X---"},
                         {59, "X--- ---- X--- X---"},
                         {185, "X--- X--- X--- X--X"},
                         {195, "X--- X--- X--- X---"}}) {
    // Choosing the style again discards the previous case's edit.
    ChooseItem(form.Controls().SelectDrumStyleComboBox, 0);
    QCOMPARE(PatternText(form, 0), TrackText(kFour, 0));
    ClickPattern(form, 0, c.X);
    QVERIFY2(
        PatternText(form, 0) == c.Expected,
        qPrintable(
            QStringLiteral("x %1: %2").arg(c.X).arg(QString::fromStdString(PatternText(form, 0)))));
    // Other rows untouched, nothing committed while stopped.
    QCOMPARE(PatternText(form, 1), TrackText(kFour, 1));
    // While stopped, an edit changes only the shown text: the current style and bank slot 0 still
    // hold kFour.
    QCOMPARE(TrackText(form.CurrentDrumStyle(), 0), TrackText(kFour, 0));
    QVERIFY(SameBytes(form.CurrentDrumStyle(), form.DrumStyleBank().DrumStyles[0]));
  }
}

void TEditDrumStyleTest::rightPressTogglesABeatGroup() {
  TEditorFixture fixture;
  WriteTestStyles(fixture);
  TEditDrumStyleForm& form = fixture.Create();
  struct TCase {
    int X;
    const char* Expected;
  };
  // Row 1 is 'X-X- -XXX ---- ----'.
  for (const TCase& c : {TCase{25, "---- -XXX ---- ----"},
                         {50, "X-X- XXXX ---- ----"},
                         {89, "X-X- XXXX ---- ----"},
                         {95, "X-X- -XXX ---- ----"},
                         {200, "X-X- -XXX ---- ----"}}) {
    ChooseItem(form.Controls().SelectDrumStyleComboBox, 0);
    ClickPattern(form, 1, c.X, Qt::RightButton);
    QVERIFY2(
        PatternText(form, 1) == c.Expected,
        qPrintable(
            QStringLiteral("x %1: %2").arg(c.X).arg(QString::fromStdString(PatternText(form, 1)))));
    // A middle-button press changes nothing.
    ClickPattern(form, 1, 0, Qt::MiddleButton);
    QCOMPARE(PatternText(form, 1), std::string(c.Expected));
  }
}

void TEditDrumStyleTest::doubleClickTogglesTwice() {
  TEditorFixture fixture;
  WriteTestStyles(fixture);
  TEditDrumStyleForm& form = fixture.Create();
  TPatternLabel* label = form.Controls().PatternLabels[0];
  int presses = 0;
  // The wrapper counts each press that reaches the label's handler and passes it on unchanged.
  const auto mouseDown = label->OnMouseDown;
  label->OnMouseDown = [&](TPatternLabel* Sender, Qt::MouseButton Button, int X) {
    ++presses;
    mouseDown(Sender, Button, X);
  };
  // Point (15, 9) is cell 1, step 1. A double click delivers two presses, and each one toggles.
  QTest::mouseDClick(&form, Qt::LeftButton, {}, label->mapTo(&form, QPoint(15, 9)));
  // Both presses toggled step 1: it is back where it was.
  QCOMPARE(presses, 2);
  QCOMPARE(PatternText(form, 0), std::string("X--- X--- X--- X---"));
  QTest::mouseClick(&form, Qt::LeftButton, {}, label->mapTo(&form, QPoint(15, 9)));
  QCOMPARE(PatternText(form, 0), std::string("XX-- X--- X--- X---"));
}

void TEditDrumStyleTest::leftClickCommitsOnlyWhilePlaying() {
  TEditorFixture fixture;
  WriteTestStyles(fixture);
  TEditDrumStyleForm& form = fixture.Create();

  // While stopped, the edit stays uncommitted.
  ClickPattern(form, 0, 10);
  QCOMPARE(TrackText(form.CurrentDrumStyle(), 0), TrackText(kFour, 0));

  form.Controls().StartButton->click();
  QVERIFY(form.Engine().Start());
  // The start committed the earlier edit.
  QCOMPARE(TrackText(form.CurrentDrumStyle(), 0), std::string("XX-- X--- X--- X---"));
  // While playing, a left click commits at once: x 20 is step 2.
  ClickPattern(form, 0, 20);
  QCOMPARE(TrackText(form.CurrentDrumStyle(), 0), std::string("XXX- X--- X--- X---"));
  QVERIFY(SameBytes(form.DrumStyleBank().DrumStyles[0], form.CurrentDrumStyle()));
  QVERIFY(form.Engine().Start());
  // A right press raises no click: nothing reaches the engine until the next commit.
  ClickPattern(form, 0, 50, Qt::RightButton);
  QCOMPARE(PatternText(form, 0), std::string("XXX- ---- X--- X---"));
  QCOMPARE(TrackText(form.CurrentDrumStyle(), 0), std::string("XXX- X--- X--- X---"));
  // The include switch and the volume field restart the test with the edit.
  QTest::mouseClick(form.Controls().IncludeCheckBoxes[2], Qt::LeftButton);
  QVERIFY(form.Controls().IncludeCheckBoxes[2]->isChecked());
  QCOMPARE(form.CurrentDrumStyle().Tracks[2].Enabled, 1);
  QCOMPARE(TrackText(form.CurrentDrumStyle(), 0), std::string("XXX- ---- X--- X---"));
  QVERIFY(form.Engine().Start());
  form.Controls().StartButton->click();
  QVERIFY(!form.Engine().Start());
}

void TEditDrumStyleTest::twoBarsRefitsTextsAndShowsOneBarLine() {
  TEditorFixture fixture;
  WriteTestStyles(fixture);
  TEditDrumStyleForm& form = fixture.Create();
  // In one bar of 4/4 only the first four groups are underlined, and no bar line shows.
  for (int j = 0; j < 8; ++j) QCOMPARE(form.Controls().BeatUnderlines[0][j]->isVisible(), j < 4);
  for (TPicture* line : form.Controls().BarLines) QVERIFY(!line->isVisible());

  QTest::mouseClick(form.Controls().TwoBarsCheckBox, Qt::LeftButton);
  QVERIFY(form.Controls().TwoBarsCheckBox->isChecked());
  QCOMPARE(PatternText(form, 0), std::string("X--- X--- X--- X--- X--- X--- X--- X---"));
  QCOMPARE(PatternText(form, 1), std::string("X-X- -XXX ---- ---- X-X- -XXX ---- ----"));
  for (int i = 0; i < kDrumTrackCount; ++i)
    for (int j = 0; j < 8; ++j) QVERIFY(form.Controls().BeatUnderlines[i][j]->isVisible());
  for (int k = 0; k < 7; ++k) QCOMPARE(form.Controls().BarLines[k]->isVisible(), k == 3);
  // The bar length commits at once.
  QCOMPARE(form.CurrentDrumStyle().TwoBars, 1);
  QCOMPARE(TrackText(form.CurrentDrumStyle(), 0), PatternText(form, 0));
  // A two-bar 3/4 pattern has its bar line after the third group.
  ChooseItem(form.Controls().TimeSignatureComboBox, 2);
  for (int k = 0; k < 7; ++k) QCOMPARE(form.Controls().BarLines[k]->isVisible(), k == 2);
  for (int j = 0; j < 8; ++j) QCOMPARE(form.Controls().BeatUnderlines[5][j]->isVisible(), j < 6);
}

void TEditDrumStyleTest::timeSignatureChangeCutsAndRepeats() {
  TEditorFixture fixture;
  WriteTestStyles(fixture);
  TEditDrumStyleForm& form = fixture.Create();
  ChooseItem(form.Controls().TimeSignatureComboBox, 2);  // 3/4
  // 3/4 drops the fourth group of each row.
  QCOMPARE(PatternText(form, 0), std::string("X--- X--- X---"));
  for (int j = 0; j < 8; ++j) QCOMPARE(form.Controls().BeatUnderlines[0][j]->isVisible(), j < 3);
  QCOMPARE(form.CurrentDrumStyle().Beats, 3);
  ChooseItem(form.Controls().TimeSignatureComboBox, 3);  // 4/4
  QCOMPARE(PatternText(form, 0), std::string("X--- X--- X--- X---"));
  // Growing back to 4/4 fills the new fourth group by repeating from the start, so row 1's group 3
  // becomes a copy of group 0 ("X-X-"), not its old "----".
  QCOMPARE(PatternText(form, 1), std::string("X-X- -XXX ---- X-X-"));
  ChooseItem(form.Controls().TimeSignatureComboBox, 1);  // 2/4
  QCOMPARE(PatternText(form, 1), std::string("X-X- -XXX"));
  QCOMPARE(form.CurrentDrumStyle().Beats, 2);
  // Each time-signature change commits, with the new beat count.
  QVERIFY(SameBytes(form.DrumStyleBank().DrumStyles[0], form.CurrentDrumStyle()));
}

void TEditDrumStyleTest::noneDisablesControlsAndCommitsNothing() {
  TEditorFixture fixture;
  WriteTestStyles(fixture);
  TEditDrumStyleForm& form = fixture.Create();
  // The test is playing, so checks on what was committed reflect what playback uses.
  form.Controls().StartButton->click();
  const TDrumStyleType before = form.CurrentDrumStyle();

  ChooseItem(form.Controls().TimeSignatureComboBox, 0);
  for (QWidget* control : {static_cast<QWidget*>(form.Controls().RemarkLabel),
                           static_cast<QWidget*>(form.Controls().RemarkEdit),
                           static_cast<QWidget*>(form.Controls().TwoBarsCheckBox),
                           static_cast<QWidget*>(form.Controls().TimeSignatureLabel)})
    QVERIFY(!control->isEnabled());
  for (int i = 0; i < kDrumTrackCount; ++i) {
    QVERIFY(!form.Controls().IncludeCheckBoxes[i]->isEnabled());
    QVERIFY(!form.Controls().VolumeSpinEdits[i]->isEnabled());
    QVERIFY(!form.Controls().InstrumentComboBoxes[i]->isEnabled());
    QVERIFY(!form.Controls().PatternLabels[i]->isVisible());
    for (TPicture* underline : form.Controls().BeatUnderlines[i]) QVERIFY(!underline->isVisible());
  }
  for (TPicture* line : form.Controls().BarLines) QVERIFY(!line->isVisible());
  // Only the time signature and the tempo stay usable under None.
  QVERIFY(form.Controls().TimeSignatureComboBox->isEnabled());
  QVERIFY(form.Controls().TempoSpinEdit->isEnabled());
  // Nothing committed: playback goes on with the last committed pattern.
  QVERIFY(SameBytes(form.CurrentDrumStyle(), before));
  QVERIFY(SameBytes(form.DrumStyleBank().DrumStyles[0], before));
  QVERIFY(form.Engine().Start());

  // Back to 4/4: the controls come back and commit.
  ChooseItem(form.Controls().TimeSignatureComboBox, 3);
  // Returning to 4/4 restores the controls and the row text from the record kept under None. The
  // last click stops the test.
  QVERIFY(form.Controls().RemarkEdit->isEnabled());
  QVERIFY(form.Controls().PatternLabels[0]->isVisible());
  QCOMPARE(PatternText(form, 0), std::string("X--- X--- X--- X---"));
  form.Controls().StartButton->click();
}

void TEditDrumStyleTest::noneThenTwoFourGivesRests() {
  TEditorFixture fixture;
  WriteTestStyles(fixture);
  TEditDrumStyleForm& form = fixture.Create();
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 2);  // "Empty", no time signature
  QCOMPARE(form.Controls().TimeSignatureComboBox->currentIndex(), 0);
  QVERIFY(!form.Controls().PatternLabels[0]->isVisible());
  QVERIFY(!form.Controls().IncludeCheckBoxes[0]->isEnabled());

  ChooseItem(form.Controls().TimeSignatureComboBox, 1);
  for (int i = 0; i < kDrumTrackCount; ++i)
    QCOMPARE(PatternText(form, i), std::string("---- ----"));
  QCOMPARE(form.CurrentDrumStyle().Beats, 2);
  // The new beat count is committed to the third slot, the one shown.
  QVERIFY(SameBytes(form.DrumStyleBank().DrumStyles[2], form.CurrentDrumStyle()));
}

void TEditDrumStyleTest::descriptionIsCutTo64Bytes() {
  TEditorFixture fixture;
  WriteTestStyles(fixture);
  TEditDrumStyleForm& form = fixture.Create();
  const QString seventy = QString(70, QLatin1Char('a'));
  form.Controls().RemarkEdit->setText(seventy);
  form.Controls().SaveButton->click();
  // 70 ASCII characters are stored as their first 64 bytes.
  QCOMPARE(form.CurrentDrumStyle().Name.Length, 64);
  QCOMPARE(QString::fromStdString(form.CurrentDrumStyle().Name.Utf8()), seventy.left(64));
  // The list shows the text uncut.
  QCOMPARE(form.Controls().SelectDrumStyleComboBox->itemText(0), "1: " + seventy);
  // Chinese text is cut on a character boundary: 33 characters are 66 bytes.
  form.Controls().RemarkEdit->setText(QString(33, QChar(0x9F13)));
  form.Controls().SaveButton->click();
  // Thirty-two of these characters fill the 64 bytes exactly, and the 33rd is dropped whole, not
  // split.
  QCOMPARE(form.CurrentDrumStyle().Name.Length, 64);
  QCOMPARE(QString::fromStdString(form.CurrentDrumStyle().Name.Utf8()), QString(32, QChar(0x9F13)));
}

void TEditDrumStyleTest::startAndStopShowCaptionsAndBeats() {
  TEditorFixture fixture;
  WriteTestStyles(fixture);
  TEditDrumStyleForm& form = fixture.Create();
  QTest::mouseClick(form.Controls().StartButton, Qt::LeftButton);
  QVERIFY(form.Engine().Start());
  QCOMPARE(form.Controls().StartButton->text(), Utf8("停止测试"));
  // Beats arrive from the engine's worker and show counted from 1.
  QTRY_VERIFY_WITH_TIMEOUT(form.Controls().BeatNumLabel->text() != "0", 5000);
  QTRY_COMPARE_WITH_TIMEOUT(form.Controls().BeatNumLabel->text(), Utf8("2"), 5000);
  QVERIFY(!PercussionNoteOns(fixture.Devices).empty());

  QTest::mouseClick(form.Controls().StartButton, Qt::LeftButton);
  QVERIFY(!form.Engine().Start());
  QCOMPARE(form.Controls().StartButton->text(), Utf8("测试鼓点"));
  // The stop sets the label to 0 at once.
  QCOMPARE(form.Controls().BeatNumLabel->text(), Utf8("0"));
  // No beat queued before the stop overwrites it.
  QTest::qWait(200);
  QCOMPARE(form.Controls().BeatNumLabel->text(), Utf8("0"));
}

void TEditDrumStyleTest::beatDisplayEndsOnTheLatestNumber() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = fixture.Create();
  // 501 calls from another thread; the last one carries beat 5.
  std::thread worker([&form] {
    for (int beat = 0; beat < 500; ++beat) form.EngineNewBeat(nullptr, beat % 7);
    form.EngineNewBeat(nullptr, 5);
  });
  worker.join();
  // Only the queued call sets the label.
  QCOMPARE(form.Controls().BeatNumLabel->text(), Utf8("0"));
  // Once the queued calls run, the label ends on the last value, 5, shown as "6".
  QTRY_COMPARE(form.Controls().BeatNumLabel->text(), Utf8("6"));
  // A -1 from the window's own thread shows 0 at once, without a trip through the event loop.
  form.EngineNewBeat(nullptr, -1);
  QCOMPARE(form.Controls().BeatNumLabel->text(), Utf8("0"));
}

void TEditDrumStyleTest::copyTakesTheLastCommit() {
  TEditorFixture fixture;
  WriteTestStyles(fixture);
  TEditDrumStyleForm& form = fixture.Create();
  // This click is uncommitted while stopped, so the copy below still holds kFour's row 0.
  ClickPattern(form, 0, 10);
  QTest::mouseClick(form.Controls().CopyButton, Qt::LeftButton);
  QCOMPARE(TrackText(form.CopyBuffer(), 0), TrackText(kFour, 0));
  QVERIFY(form.Controls().PasteButton->isEnabled());
}

void TEditDrumStyleTest::copyOfAStyleWithoutTimeSignatureDisablesPaste() {
  TEditorFixture fixture;
  WriteTestStyles(fixture);
  TEditDrumStyleForm& form = fixture.Create();
  // The third slot holds the zero-beat "Empty" style. Copying it leaves paste disabled; copying a
  // style with beats enables paste again.
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 2);
  form.Controls().CopyButton->click();
  QVERIFY(!form.Controls().PasteButton->isEnabled());
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 0);
  form.Controls().CopyButton->click();
  QVERIFY(form.Controls().PasteButton->isEnabled());
  QCOMPARE(form.CopyBuffer().Beats, 4);
}

void TEditDrumStyleTest::switchingStylesDiscardsUncommittedEdits() {
  TEditorFixture fixture;
  WriteTestStyles(fixture);
  TEditDrumStyleForm& form = fixture.Create();
  ClickPattern(form, 0, 10);
  // The include click while stopped is not committed either, so it is lost along with the step
  // edit.
  QTest::mouseClick(form.Controls().IncludeCheckBoxes[5], Qt::LeftButton);
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 1);
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Three"));
  QCOMPARE(PatternText(form, 0), TrackText(kThree, 0));
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 0);
  QCOMPARE(PatternText(form, 0), TrackText(kFour, 0));
  QVERIFY(!form.Controls().IncludeCheckBoxes[5]->isChecked());
  QCOMPARE(form.CurrentDrumStyle().Tracks[5].Enabled, 0);
}

void TEditDrumStyleTest::pasteReplacesTheShownStyle() {
  TEditorFixture fixture;
  WriteTestStyles(fixture);
  TEditDrumStyleForm& form = fixture.Create();
  form.Controls().CopyButton->click();
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 2);  // "Empty"
  // The paste commits at once: the bank slot and the current style equal the copy buffer byte for
  // byte.
  QTest::mouseClick(form.Controls().PasteButton, Qt::LeftButton);
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Four"));
  QCOMPARE(form.Controls().TimeSignatureComboBox->currentIndex(), 3);
  QVERIFY(form.Controls().PatternLabels[0]->isVisible());
  for (int t = 0; t < kDrumTrackCount; ++t) {
    QCOMPARE(PatternText(form, t), TrackText(kFour, t));
    // The instrument item is the note minus 13, the list's first note.
    QCOMPARE(form.Controls().InstrumentComboBoxes[t]->currentIndex(), kFour.Tracks[t].Note - 13);
    QCOMPARE(form.Controls().VolumeSpinEdits[t]->value(), int{kFour.Tracks[t].Volume});
  }
  QVERIFY(SameBytes(form.DrumStyleBank().DrumStyles[2], form.CopyBuffer()));
  QVERIFY(SameBytes(form.CurrentDrumStyle(), form.CopyBuffer()));
  // The list keeps the old name until a start or a save.
  QCOMPARE(form.Controls().SelectDrumStyleComboBox->itemText(2), Utf8("3: Empty"));
  // Not written to the file either.
  QCOMPARE(ReadFileBytes(fixture.DrumStylesFile()).size(), std::size_t{129 + 3 * 603});
}

void TEditDrumStyleTest::saveWritesTheWholeFileThenOneSlot() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = fixture.Create();
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 4);
  form.Controls().RemarkEdit->setText(Utf8("第五个"));
  ClickPattern(form, 0, 0);
  QTest::mouseClick(form.Controls().SaveButton, Qt::LeftButton);
  QVERIFY(fixture.Messages.empty());

  std::string bytes = ReadFileBytes(fixture.DrumStylesFile());
  // With no file before, the first save writes the header and all 72 slots: 129 + 72 * 603 = 43545
  // bytes.
  QCOMPARE(bytes.size(), std::size_t{43545});
  // The header begins with a length byte of 11 followed by those 11 characters.
  QCOMPARE(bytes.substr(0, 12), std::string("\x0bVelmora 2.0", 12));
  QVERIFY(std::memcmp(bytes.data() + DrumStyleFileOffset(4), &form.CurrentDrumStyle(), 603) == 0);
  QCOMPARE(QString::fromStdString(form.CurrentDrumStyle().Name.Utf8()), Utf8("第五个"));
  // The first save wrote every slot as held in memory: slot 1 was shown.
  QVERIFY(std::memcmp(bytes.data() + DrumStyleFileOffset(0), &form.DrumStyleBank().DrumStyles[0],
                      603) == 0);

  // Another slot changes in memory (shown, so committed) but is not saved;
  // the next save writes only the selected slot.
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 6);
  ClickPattern(form, 0, 0);
  // The two-bars click commits the seventh slot in memory, but that slot is never saved.
  QTest::mouseClick(form.Controls().TwoBarsCheckBox, Qt::LeftButton);
  ChooseItem(form.Controls().SelectDrumStyleComboBox, 4);
  ClickPattern(form, 1, 0);
  form.Controls().SaveButton->click();
  const std::string after = ReadFileBytes(fixture.DrumStylesFile());
  QCOMPARE(after.size(), bytes.size());
  // Every byte outside the fifth slot's range, the seventh slot's included, must match the first
  // save.
  for (std::size_t i = 0; i < after.size(); ++i) {
    const bool inSlot = i >= DrumStyleFileOffset(4) && i < DrumStyleFileOffset(5);
    if (!inSlot && after[i] != bytes[i])
      QFAIL(qPrintable(QStringLiteral("byte %1 changed").arg(i)));
  }
  QVERIFY(std::memcmp(after.data() + DrumStyleFileOffset(4), &form.CurrentDrumStyle(), 603) == 0);
  // The row 1 edit made it into the file.
  QVERIFY(after != bytes);
}

void TEditDrumStyleTest::listItemIsRenamedOnlyByStartOrSave() {
  TEditorFixture fixture;
  WriteTestStyles(fixture);
  TEditDrumStyleForm& form = fixture.Create();
  form.Controls().RemarkEdit->clear();
  QTest::keyClicks(form.Controls().RemarkEdit, "Groove");
  // Typing alone does not commit; the two-bars click commits the new name but leaves the list item
  // as it was.
  form.Controls().TwoBarsCheckBox->click();  // commits, but does not rename
  QCOMPARE(QString::fromStdString(form.CurrentDrumStyle().Name.Utf8()), Utf8("Groove"));
  QCOMPARE(form.Controls().SelectDrumStyleComboBox->itemText(0), Utf8("1: Four"));
  form.Controls().StartButton->click();
  QCOMPARE(form.Controls().SelectDrumStyleComboBox->itemText(0), Utf8("1: Groove"));
  QCOMPARE(form.Controls().SelectDrumStyleComboBox->currentIndex(), 0);
  form.Controls().StartButton->click();

  ChooseItem(form.Controls().SelectDrumStyleComboBox, 1);
  form.Controls().RemarkEdit->setText(Utf8("三拍"));
  // The time-signature change commits the new name, and again the list keeps the old one.
  ChooseItem(form.Controls().TimeSignatureComboBox, 3);
  QCOMPARE(form.Controls().SelectDrumStyleComboBox->itemText(1), Utf8("2: Three"));
  form.Controls().SaveButton->click();
  // The save renames the item and keeps the selection on it.
  QCOMPARE(form.Controls().SelectDrumStyleComboBox->itemText(1), Utf8("2: 三拍"));
  QCOMPARE(form.Controls().SelectDrumStyleComboBox->currentIndex(), 1);
}

void TEditDrumStyleTest::failedSaveIsReportedWithFileAndReason() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = fixture.Create();
  const std::filesystem::path missing = fixture.Folder();
  // Once the folder is moved away, its path no longer exists, so the save cannot write.
  fixture.MoveFolderAway();
  form.Controls().SaveButton->click();
  QCOMPARE(fixture.Messages.size(), std::size_t{1});
  const TShownMessage& message = fixture.Messages.front();
  QCOMPARE(message.Caption, Utf8("Velmora鼓点编辑器"));
  QVERIFY2(message.Text.contains(QString::fromStdString(missing.string())),
           qPrintable(message.Text));
  QVERIFY(message.Text.contains(Utf8("原因：")));
  // Some reason text follows the marker.
  QVERIFY(!message.Text.endsWith(Utf8("原因：")));
  // A failed save does not create the folder again.
  QVERIFY(!std::filesystem::exists(missing));
}

void TEditDrumStyleTest::hintsFollowTheWindowSwitch() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = fixture.Create();
  QWidget* control = form.Controls().TwoBarsCheckBox;
  // The tooltip request is sent straight to the control, just as hovering over it would send one.
  auto askForHint = [&] {
    const QPoint at = control->rect().center();
    QHelpEvent event(QEvent::ToolTip, at, control->mapToGlobal(at));
    QCoreApplication::sendEvent(control, &event);
  };

  QVERIFY(!form.ShowHints());
  askForHint();
  QVERIFY(!QToolTip::isVisible());

  QTest::mouseClick(form.Controls().HintButton, Qt::LeftButton);
  QVERIFY(form.ShowHints());
  QCOMPARE(form.Controls().HintButton->text(), Utf8("关闭提示"));
  askForHint();
  QVERIFY(QToolTip::isVisible());
  QCOMPARE(QToolTip::text(), Utf8("鼓点长度是一小节还是两小节"));
  // The hint goes by itself after its pause.
  QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), 8000);

  // A pattern label's hint shows its seven lines.
  control = form.Controls().PatternLabels[3];
  askForHint();
  QVERIFY(QToolTip::isVisible());
  // The pattern hint has six line breaks, and the fourth line is empty, so it splits into seven
  // lines.
  QCOMPARE(QToolTip::text().split('\n').size(), 7);

  QTest::mouseClick(form.Controls().HintButton, Qt::LeftButton);
  QVERIFY(!form.ShowHints());
  QCOMPARE(form.Controls().HintButton->text(), Utf8("打开提示"));
  // Turning hints off leaves no tip showing, and later requests show none.
  QVERIFY(!QToolTip::isVisible());
  askForHint();
  QVERIFY(!QToolTip::isVisible());
}

void TEditDrumStyleTest::pickListsAndNumberFieldsIgnoreTyping() {
  TEditorFixture fixture;
  WriteTestStyles(fixture);
  TEditDrumStyleForm& form = fixture.Create();
  form.Controls().TempoSpinEdit->setFocus();
  // Digits, Backspace and PageUp leave the tempo and the engine's tempo at 120, and so does text
  // from an input method.
  QTest::keyClicks(form.Controls().TempoSpinEdit, "99");
  QTest::keyClick(form.Controls().TempoSpinEdit, Qt::Key_Backspace);
  QTest::keyClick(form.Controls().TempoSpinEdit, Qt::Key_PageUp);
  QCOMPARE(form.Controls().TempoSpinEdit->value(), 120);
  QCOMPARE(form.Controls().TempoSpinEdit->text(), Utf8("120"));
  QCOMPARE(form.Engine().Tempo(), 120.0);
  QInputMethodEvent typed;
  typed.setCommitString(Utf8("99"));
  QCoreApplication::sendEvent(form.Controls().TempoSpinEdit, &typed);
  QCOMPARE(form.Controls().TempoSpinEdit->value(), 120);

  QTest::keyClick(form.Controls().TempoSpinEdit, Qt::Key_Up);
  QCOMPARE(form.Controls().TempoSpinEdit->value(), 125);
  QCOMPARE(form.Engine().Tempo(), 125.0);
  // Each Up adds 5: 30 more would reach 275, but the field stops at its maximum of 240.
  for (int i = 0; i < 30; ++i) QTest::keyClick(form.Controls().TempoSpinEdit, Qt::Key_Up);
  QCOMPARE(form.Controls().TempoSpinEdit->value(), 240);
  QTest::keyClick(form.Controls().TempoSpinEdit, Qt::Key_Down);
  QCOMPARE(form.Controls().TempoSpinEdit->value(), 235);

  // A volume field steps by one on its arrow keys and ignores digits.
  QTest::keyClicks(form.Controls().VolumeSpinEdits[0], "3");
  // The digit is ignored and the first track's volume stays 9; Down then steps it by one.
  QCOMPARE(form.Controls().VolumeSpinEdits[0]->value(), 9 - 0);
  QTest::keyClick(form.Controls().VolumeSpinEdits[0], Qt::Key_Down);
  QCOMPARE(form.Controls().VolumeSpinEdits[0]->value(), 8);

  // Pick-lists change only by mouse.
  for (QComboBox* box :
       {form.Controls().TimeSignatureComboBox, form.Controls().SelectDrumStyleComboBox,
        form.Controls().SelectMidiComboBox, form.Controls().InstrumentComboBoxes[0]}) {
    const int before = box->currentIndex();
    // Arrows, End, Home, PageDown, a letter and a digit all leave each list's choice unchanged.
    for (Qt::Key key :
         {Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_Home, Qt::Key_PageDown, Qt::Key_N})
      QTest::keyClick(box, key);
    QTest::keyClicks(box, "4");
    QCOMPARE(box->currentIndex(), before);
  }
  // No keystroke reached the description, and the time signature stayed 4/4.
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Four"));
  QCOMPARE(form.CurrentDrumStyle().Beats, 4);
}

void TEditDrumStyleTest::remarkEditTakesFreeText() {
  TEditorFixture fixture;
  WriteTestStyles(fixture);
  TEditDrumStyleForm& form = fixture.Create();
  form.Controls().RemarkEdit->setFocus();
  form.Controls().RemarkEdit->selectAll();
  // Plain key clicks and an input-method commit both add to the text, and the save stores the
  // mixed ASCII and Chinese name.
  QTest::keyClicks(form.Controls().RemarkEdit, "Rock ");
  QInputMethodEvent composed;
  composed.setCommitString(Utf8("摇滚"));
  QCoreApplication::sendEvent(form.Controls().RemarkEdit, &composed);
  QCOMPARE(form.Controls().RemarkEdit->text(), Utf8("Rock 摇滚"));
  form.Controls().SaveButton->click();
  QCOMPARE(QString::fromStdString(form.CurrentDrumStyle().Name.Utf8()), Utf8("Rock 摇滚"));
}

// The command-line tools play a drum style through DrumStyleAsEdited and
// MakeTestStyle instead of the window: for odd records they must hand the
// engine the very bytes the window does.
void TEditDrumStyleTest::coreTestStyleMatchesTheWindow() {
  TEditorFixture fixture;
  TEditDrumStyleForm& form = fixture.Create();
  std::vector<TDrumStyleType> cases;
  cases.push_back(PresetStyles()[0].Main.Percuss);   // Stop differs from Play
  cases.push_back(PresetStyles()[17].Main.Percuss);  // 3/4 over two bars
  TDrumStyleType odd =
      MakeDrumStyle("奇怪", 4, true, {"X-X- X--- ---- ---X X--- ---- ---- X---"}, 3);
  // Volumes above 9 or below 0 and notes outside the list's range of 13..84 are cases the window's
  // controls cannot show as they are.
  odd.Tracks[0].Volume = 12;
  odd.Tracks[1].Volume = -4;
  odd.Tracks[1].Note = 90;  // not offered by the pick-list
  odd.Tracks[2].Note = 5;
  odd.Tracks[0].Play[2] = 2;  // a flag the text shows as "-"
  odd.Tracks[0].Stop[1] = 1;
  odd.Tracks[3].Enabled = 7;
  cases.push_back(odd);
  TDrumStyleType fiveBeats = odd;
  fiveBeats.Beats = 5;  // shows "None" with 20 steps of text
  fiveBeats.TwoBars = 0;
  cases.push_back(fiveBeats);
  // It keeps odd's two bars, so six beats come to 6 * 4 * 2 = 48 steps, while fiveBeats with one
  // bar has 5 * 4 = 20.
  TDrumStyleType tooLong = odd;
  tooLong.Beats = 6;  // 48 steps: shows no steps at all
  cases.push_back(tooLong);
  // For each case, showing and committing in the window must yield the same test style, byte for
  // byte, as the tools' DrumStyleAsEdited then MakeTestStyle path.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    form.ShowDrumStyle(cases[i]);
    form.CommitDrumStyle();
    const TAccompStyleType expected = MakeTestStyle(DrumStyleAsEdited(cases[i]));
    QVERIFY2(std::memcmp(&form.TestStyle(), &expected, sizeof expected) == 0,
             qPrintable(QString("case %1").arg(i)));
  }
}

QTEST_MAIN(TEditDrumStyleTest)
#include "EditDrumStyleTest.moc"
