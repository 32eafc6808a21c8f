/*
 * Builds every control of the editor window at fixed design positions and collects pointers to
 * them in a TEditorControls, which owns none of them. The toolkit widgets made here take the
 * window as parent. BuildEditorControls sets the window font first. It then builds the command
 * area below the pattern, the style settings above it, one row per drum track, and the beat
 * underlines and bar lines placed from the first pattern label. Tab order comes last, and nothing
 * is connected to a handler here.
 */
#include "app/EditorLayout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

#include "app/EditorControls.h"
#include "app/EnterClicksButton.h"
#include "app/TrackRowAccessibility.h"
#include "app/UiFonts.h"
#include "midi/DrumNoteNames.h"
#include "styles/PatternText.h"

namespace {

constexpr int kTrackRows = TEditorControls::kTrackRows;
constexpr int kBeatGroups = TEditorControls::kBeatGroups;
constexpr int kBarLineCount = TEditorControls::kBarLineCount;

// Left edge of the pattern labels and top of the first track row.
constexpr int kPatternLeft = 227;
constexpr int kFirstRowTop = 56;
// Track row i starts at kFirstRowTop + kRowHeight * i, so row 0 is at y 56 and row 3 is at 56 + 72
// = 128.
constexpr int kRowHeight = 24;
// A beat group of four cells and its gap.
constexpr int kBeatGroupWidth = 5 * kPatternCellWidth;

// Heights of the controls whose height the toolkit chooses.
constexpr int kEditHeight = 21;
constexpr int kComboHeight = 20;
constexpr int kCheckHeight = 17;

// The lines of every pattern label's tooltip, in UTF-8; the empty entry leaves a blank line
// between the two paragraphs.
const char* const kPatternHint[] = {
    "鼓点编辑。",
    "鼠标左键单击可切换该位置是否演奏，",
    "鼠标右键可切换整个四分音符为X或-。",
    "",
    "可允许8件乐器同时演奏。",
    "分辩率为16分音符。",
    "最大允许编辑长度为两小节。",
};

// The lines are joined with "\n\r"; TKeyAndHintFilter removes each '\r' before it shows a hint, so
// only plain line breaks remain.
QString PatternHint() {
  QStringList lines;
  for (const char* line : kPatternHint) lines << QString::fromUtf8(line);
  return lines.join(QStringLiteral("\n\r"));
}

// Places the label but leaves its size to the caller, which then resizes it, calls adjustSize or
// calls FitLabelToFont; the caption is read as UTF-8 and the object name as Latin-1.
QLabel* MakeLabel(QWidget& parent, const char* name, const char* caption, int left, int top) {
  auto* label = new QLabel(QString::fromUtf8(caption), &parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->move(left, top);
  return label;
}

// Every button is 75 by 25. Auto-default is off, so no button gets the default frame, and
// ClickOnEnter lets Enter and Return still press it.
QPushButton* MakeButton(QWidget& parent, const char* name, const char* caption, int left, int top) {
  auto* button = new QPushButton(QString::fromUtf8(caption), &parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  ClickOnEnter(*button);
  button->setGeometry(left, top, 75, 25);
  return button;
}

// The open list shows at most eight items before it scrolls; the instrument lists rely on this.
QComboBox* MakeComboBox(QWidget& parent, const char* name, const QRect& geometry) {
  auto* box = new QComboBox(&parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setGeometry(geometry);
  box->setMaxVisibleItems(8);
  return box;
}

// The range is set before the value because QSpinBox starts with a range of 0 to 99; a tempo of
// 120 set first would be clamped to 99.
QSpinBox* MakeSpinEdit(QWidget& parent, const QString& name, const QRect& geometry, int minimum,
                       int maximum, int step, int value) {
  auto* spin = new QSpinBox(&parent);
  spin->setObjectName(name);
  spin->setGeometry(geometry);
  spin->setRange(minimum, maximum);
  spin->setSingleStep(step);
  spin->setValue(value);
  return spin;
}

// Two lines at y 264 and 296, with each label 8 pixels lower than its pick-list, and the buttons
// in three columns at x 384, 464 and 544.
void BuildFixedControls(QWidget& window, TEditorControls& c) {
  c.Label2 = MakeLabel(window, "Label2", "选择要编辑的鼓点：", 8, 272);
  c.Label2->resize(108, 12);
  FitLabelToFont(*c.Label2);
  c.SelectDrumStyleComboBox =
      MakeComboBox(window, "SelectDrumStyleComboBox", QRect(120, 264, 201, 20));
  c.Label1 = MakeLabel(window, "Label1", "选择MIDI输出设备：", 8, 304);
  c.Label1->resize(108, 12);
  FitLabelToFont(*c.Label1);
  c.SelectMidiComboBox = MakeComboBox(window, "SelectMidiComboBox", QRect(120, 296, 201, 20));

  c.BeatNumLabel = MakeLabel(window, "BeatNumLabel", "0", 344, 272);
  // The beat number shows in 32-point bold Arial and is then fitted to that font.
  c.BeatNumLabel->setFont(DesignFont("Arial", 32, true));
  c.BeatNumLabel->resize(18, 37);
  FitLabelToFont(*c.BeatNumLabel);
  c.BeatNumLabel->setToolTip(QStringLiteral("开始伴奏后的拍号"));

  c.CopyButton = MakeButton(window, "CopyButton", "复制鼓点", 384, 264);
  c.PasteButton = MakeButton(window, "PasteButton", "粘贴鼓点", 384, 296);
  c.PasteButton->setEnabled(false);
  c.StartButton = MakeButton(window, "StartButton", "测试鼓点", 464, 264);
  c.SaveButton = MakeButton(window, "SaveButton", "保存鼓点", 464, 296);
  c.SaveButton->setToolTip(QStringLiteral("保存鼓点文件DrumStyles.cfg。"));
  c.HintButton = MakeButton(window, "HintButton", "打开提示", 544, 264);
  c.HintButton->setToolTip(QStringLiteral("打开或关闭提示"));
  c.AboutButton = MakeButton(window, "AboutButton", "关于…", 544, 296);
}

void BuildEditControls(QWidget& window, TEditorControls& c) {
  c.RemarkLabel = MakeLabel(window, "RemarkLabel", "描述：", 16, 21);
  c.RemarkLabel->adjustSize();
  c.RemarkEdit = new QLineEdit(QStringLiteral("RemarkEdit"), &window);
  c.RemarkEdit->setObjectName(QStringLiteral("RemarkEdit"));
  c.RemarkEdit->setGeometry(56, 16, 248, kEditHeight);

  c.TwoBarsCheckBox = new QCheckBox(QStringLiteral("两小节"), &window);
  c.TwoBarsCheckBox->setObjectName(QStringLiteral("TwoBarsCheckBox"));
  c.TwoBarsCheckBox->setGeometry(336, 19, 62, kCheckHeight);
  c.TwoBarsCheckBox->setToolTip(QStringLiteral("鼓点长度是一小节还是两小节"));

  c.TimeSignatureLabel = MakeLabel(window, "TimeSignatureLabel", "拍号：", 414, 20);
  c.TimeSignatureLabel->adjustSize();
  c.TimeSignatureComboBox =
      MakeComboBox(window, "TimeSignatureComboBox", QRect(456, 16, 50, kComboHeight));
  for (const char* item : kTimeSignatures)
    c.TimeSignatureComboBox->addItem(QString::fromUtf8(item));
  c.TimeSignatureComboBox->setCurrentIndex(TimeSignatureItemOfBeats(2));
  c.TimeSignatureComboBox->setToolTip(QStringLiteral("拍号"));

  c.TempoLabel = MakeLabel(window, "TempoLabel", "速度：", 524, 21);
  c.TempoLabel->adjustSize();
  c.TempoSpinEdit = MakeSpinEdit(window, QStringLiteral("TempoSpinEdit"),
                                 QRect(560, 16, 56, kEditHeight), 30, 240, 5, 120);
  c.TempoSpinEdit->setToolTip(QStringLiteral("速度（拍/分）"));
}

void BuildTrackRow(QWidget& window, const TEditorServices& services, TEditorControls& c, int i) {
  const int top = kFirstRowTop + kRowHeight * i;
  const QString index = QString::number(i);

  auto* include = new QCheckBox(&window);
  include->setObjectName(QStringLiteral("IncludeCheckBoxes") + index);
  // Each control of the row carries its row index in the "Tag" property.
  include->setProperty("Tag", i);
  include->setGeometry(8, top, 25, kCheckHeight);
  include->setToolTip(QStringLiteral("是否加入该打击乐器"));
  c.IncludeCheckBoxes[i] = include;

  QSpinBox* volume = MakeSpinEdit(window, QStringLiteral("VolumeSpinEdits") + index,
                                  QRect(30, top, 30, kEditHeight), 0, 9, 1, 9);
  volume->setProperty("Tag", i);
  volume->setToolTip(QStringLiteral("该打击乐器的音量（范围从0到9）"));
  c.VolumeSpinEdits[i] = volume;

  // The combo box is made without a name because the name needs the row index, which
  // MakeComboBox's const char* name cannot take.
  QComboBox* instrument = MakeComboBox(window, "", QRect(64, top, 154, kComboHeight));
  instrument->setObjectName(QStringLiteral("InstrumentComboBoxes") + index);
  instrument->setProperty("Tag", i);
  // The loop includes both ends, so item n names note kFirstListedDrumNote + n, and index 0
  // selects the first listed note.
  for (int note = kFirstListedDrumNote; note <= kLastListedDrumNote; ++note) {
    const std::string_view name = DrumNoteNames[static_cast<std::size_t>(note)];
    instrument->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  }
  instrument->setCurrentIndex(0);
  instrument->setToolTip(QStringLiteral("选择该打击乐器"));
  c.InstrumentComboBoxes[i] = instrument;

  auto* pattern = new TPatternLabel(services, &window);
  pattern->setObjectName(QStringLiteral("PatternLabels") + index);
  pattern->setProperty("Tag", i);
  pattern->setFont(DesignFont("Courier New", 16, true));
  pattern->move(kPatternLeft, top);
  // Eight groups of four cells, one for each of kBeatGroups; cell positions follow from this text
  // and the fixed-width font.
  pattern->SetText(QStringLiteral("XXXX XXXX XXXX XXXX XXXX XXXX XXXX XXXX"));
  pattern->setToolTip(PatternHint());
  c.PatternLabels[i] = pattern;
  NameTrackRow(i, include, volume, instrument, pattern);
}

void BuildPictures(QWidget& window, TEditorControls& c) {
  // The first pattern label must already be built and moved, so its position (227, 56) becomes the
  // origin of every picture.
  const QPoint origin = c.PatternLabels[0]->pos();
  const TPictureLook underlineLook = LoadPictureLook(QStringLiteral(":/bitmaps/DoubleUnderLine"));
  const TPictureLook lineLook = LoadPictureLook(QStringLiteral(":/bitmaps/VerLine_X8"));
  for (int i = 0; i < kTrackRows; ++i) {
    for (int j = 0; j < kBeatGroups; ++j) {
      auto* underline = new TPicture(underlineLook, &window);
      underline->setObjectName(QStringLiteral("BeatUnderlines%1_%2").arg(i).arg(j));
      // Numbered row by row: row 1, group 2 gets 1 * 8 + 2 = 10.
      underline->setProperty("Tag", i * kBeatGroups + j);
      // Each underline sits 17 pixels below its row's top. Row 1, group 2 lands at x = 227 + 2 *
      // kBeatGroupWidth and y = 56 + 24 + 17 = 97.
      underline->move(origin.x() + kBeatGroupWidth * j, origin.y() + kRowHeight * i + 17);
      c.BeatUnderlines[i][j] = underline;
    }
  }
  for (int k = 0; k < kBarLineCount; ++k) {
    auto* line = new TPicture(lineLook, &window);
    line->setObjectName(QStringLiteral("BarLines%1").arg(k));
    line->setProperty("Tag", k);
    // Bar line k sits 45 pixels past the start of group k and at the first row's top, for k from 0
    // to 6.
    line->move(origin.x() + kBeatGroupWidth * k + 45, origin.y());
    c.BarLines[k] = line;
  }
}

void SetTabOrder(const TEditorControls& c) {
  // The fixed controls first, then the others in the order built.
  QList<QWidget*> order = {c.CopyButton,
                           c.StartButton,
                           c.SaveButton,
                           c.PasteButton,
                           c.SelectMidiComboBox,
                           c.HintButton,
                           c.AboutButton,
                           c.SelectDrumStyleComboBox,
                           c.RemarkEdit,
                           c.TwoBarsCheckBox,
                           c.TimeSignatureComboBox,
                           c.TempoSpinEdit};
  // Each row adds its four controls left to right, so rows follow one another in tab order.
  for (int i = 0; i < kTrackRows; ++i)
    order << c.IncludeCheckBoxes[i] << c.VolumeSpinEdits[i] << c.InstrumentComboBoxes[i]
          << c.PatternLabels[i];
  // Each consecutive pair is linked, starting at index 1; the chain runs from the first entry to
  // the last.
  for (qsizetype k = 1; k < order.size(); ++k) QWidget::setTabOrder(order[k - 1], order[k]);
}

}  // namespace

TEditorControls BuildEditorControls(QWidget& window, const TEditorServices& services) {
  TEditorControls controls;
  // Before the first control: each is made in the font it shows, and none
  // is measured in the default font, which the window never shows.
  window.setFont(WindowFont());
  BuildFixedControls(window, controls);
  BuildEditControls(window, controls);
  for (int i = 0; i < kTrackRows; ++i) BuildTrackRow(window, services, controls, i);
  // Runs only after the loop, because it takes the whole array of pattern labels.
  LinkPatternRows(controls.PatternLabels);
  // Must follow the row loop, since the pictures are placed from PatternLabels[0].
  BuildPictures(window, controls);
  // Last, because the order refers to every control built above.
  SetTabOrder(controls);
  return controls;
}
