#include "app/EditDrumStyle.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QToolTip>
#include <filesystem>

#include "app/AboutDrumStyleEditor.h"
#include "app/DrumStyleHistory.h"
#include "app/EditorControls.h"
#include "app/EnterClicksButton.h"
#include "app/MidiFileActions.h"
#include "app/PlainMessage.h"
#include "app/SaveFailureMessage.h"
#include "app/SoundFontSetting.h"
#include "app/TrackRowAccessibility.h"
#include "app/UiFonts.h"
#include "app/UnsavedDrumStyles.h"
#include "app/WheelGuard.h"
#include "engine/AutoAccomp.h"
#include "engine/TestPlayStyle.h"
#include "midi/DrumNoteNames.h"
#include "midi/MidiOut.h"
#include "styles/DrumStyleFile.h"
#include "styles/PatternText.h"
#include "styles/Presets.h"
#include "synth/SoundFont.h"
#include "synth/SynthDevice.h"

namespace {

// Left edge of the pattern labels and top of the first track row.
constexpr int kPatternLeft = 227;
constexpr int kFirstRowTop = 56;
constexpr int kRowHeight = 24;
// A beat group of four cells and its gap.
constexpr int kBeatGroupWidth = 5 * kPatternCellWidth;

// Heights of the controls whose height the toolkit chooses.
constexpr int kEditHeight = 21;
constexpr int kComboHeight = 20;
constexpr int kCheckHeight = 17;

const char* const kPatternHint[] = {
    "鼓点编辑。",
    "鼠标左键单击可切换该位置是否演奏，",
    "鼠标右键可切换整个四分音符为X或-。",
    "",
    "可允许8件乐器同时演奏。",
    "分辩率为16分音符。",
    "最大允许编辑长度为两小节。",
};

QString PatternHint() {
  QStringList lines;
  for (const char* line : kPatternHint) lines << QString::fromUtf8(line);
  return lines.join(QStringLiteral("\n\r"));
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, int left, int top) {
  auto* label = new QLabel(QString::fromUtf8(caption), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->move(left, top);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, int left, int top) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  ClickOnEnter(*button);
  button->setGeometry(left, top, 75, 25);
  return button;
}

QComboBox* MakeComboBox(QWidget* parent, const char* name, const QRect& geometry) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setGeometry(geometry);
  box->setMaxVisibleItems(8);
  return box;
}

QSpinBox* MakeSpinEdit(QWidget* parent, const QString& name, const QRect& geometry, int minimum,
                       int maximum, int step, int value) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(name);
  spin->setGeometry(geometry);
  spin->setRange(minimum, maximum);
  spin->setSingleStep(step);
  spin->setValue(value);
  return spin;
}

// An item of SelectDrumStyleComboBox: the slot's number, ": ", the name.
QString DrumStyleItemText(int slot, const QString& name) {
  return QString::number(slot + 1) + QStringLiteral(": ") + name;
}

}  // namespace

TEditDrumStyleForm::TEditDrumStyleForm(const TEditorSetup& setup, QWidget* parent)
    : QWidget(parent, FixedDialogFlags(Qt::Window)),
      Devices(setup.Devices),
      Synth(setup.Synth),
      MainThread(setup.MainThread),
      Folders(setup.Folders) {
  Q_INIT_RESOURCE(resources);
  InstallFontSubstitutes();
  setObjectName(QStringLiteral("EditDrumStyleForm"));
  setWindowTitle(QString::fromUtf8(kApplicationTitle));
  setFixedSize(632, 329);
  BuildFixedControls();
  FormCreate();
  CreateHistory();

  // Completing start-up: drum style 1 in the controls and in the engine.
  ShowDrumStyle(DrumStyleBankValue.DrumStyles[0]);
  CommitDrumStyle();

  MidiFiles = new TMidiFileActions(
      *this, *BeatNumLabel,
      {[this] { return ReadDrumStyle(); }, [this] { return TempoSpinEdit->value(); },
       [this](const TDrumStyleType& DrumStyle) { ReplaceDrumStyle(DrumStyle); }});
}

TEditDrumStyleForm::~TEditDrumStyleForm() {
  // The engine stops (and sends its last note-offs) before the output closes.
  AutoAccomp.reset();
  MidiOutput.reset();
}

// ---------------------------------------------------------------- start-up

void TEditDrumStyleForm::BuildFixedControls() {
  Label2 = MakeLabel(this, "Label2", "选择要编辑的鼓点：", 8, 272);
  Label2->resize(108, 12);
  FitLabelToFont(*Label2);
  SelectDrumStyleComboBox = MakeComboBox(this, "SelectDrumStyleComboBox", QRect(120, 264, 201, 20));
  Label1 = MakeLabel(this, "Label1", "选择MIDI输出设备：", 8, 304);
  Label1->resize(108, 12);
  FitLabelToFont(*Label1);
  SelectMidiComboBox = MakeComboBox(this, "SelectMidiComboBox", QRect(120, 296, 201, 20));

  BeatNumLabel = MakeLabel(this, "BeatNumLabel", "0", 344, 272);
  BeatNumLabel->setFont(DesignFont("Arial", 32, true));
  BeatNumLabel->resize(18, 37);
  FitLabelToFont(*BeatNumLabel);
  SetHint(BeatNumLabel, QStringLiteral("开始伴奏后的拍号"));

  CopyButton = MakeButton(this, "CopyButton", "复制鼓点", 384, 264);
  PasteButton = MakeButton(this, "PasteButton", "粘贴鼓点", 384, 296);
  PasteButton->setEnabled(false);
  StartButton = MakeButton(this, "StartButton", "测试鼓点", 464, 264);
  SaveButton = MakeButton(this, "SaveButton", "保存鼓点", 464, 296);
  HintButton = MakeButton(this, "HintButton", "打开提示", 544, 264);
  SetHint(HintButton, QStringLiteral("打开或关闭提示"));
  AboutButton = MakeButton(this, "AboutButton", "关于…", 544, 296);

  connect(SelectDrumStyleComboBox, &QComboBox::activated, this,
          [this] { SelectDrumStyleComboBoxChange(); });
  connect(SelectMidiComboBox, &QComboBox::activated, this, [this] { SelectMidiComboBoxChange(); });
  DiscardKeysOf(SelectDrumStyleComboBox);
  DiscardKeysOf(SelectMidiComboBox);
  // The sound font is picked where the synthesizer is, without a control of its own.
  SelectMidiComboBox->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(SelectMidiComboBox, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { SoundFontMenu(SelectMidiComboBox->mapToGlobal(pos)); });
  connect(CopyButton, &QPushButton::clicked, this, [this] { CopyButtonClick(); });
  connect(PasteButton, &QPushButton::clicked, this, [this] { PasteButtonClick(); });
  connect(StartButton, &QPushButton::clicked, this, [this] { StartButtonClick(); });
  connect(SaveButton, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
  connect(HintButton, &QPushButton::clicked, this, [this] { HintButtonClick(); });
  connect(AboutButton, &QPushButton::clicked, this, [this] { AboutButtonClick(); });
}

void TEditDrumStyleForm::FormCreate() {
  CopyBufferValue = BlankStyle().Main.Percuss;
  SetHint(SaveButton, QStringLiteral("保存鼓点文件DrumStyles.cfg。"));

  // The output opens the default device as it is created.
  MidiOutput = std::make_unique<TMidiOut>(
      Devices, TMidiOutOptions{.DefaultMidiOutDevID = kMidiMapper, .MidiOutCloseDelay = 600});
  AutoAccomp = std::make_unique<TAutoAccomp>(
      TAutoAccompSetup{.MainThread = MainThread, .AccompStylesFolder = FindAccompStyles(Folders)});
  AutoAccomp->SetMidiOutput(MidiOutput.get());
  AutoAccomp->OnNewBeatEvent = [this](TAutoAccomp* Sender, int BeatNum) {
    EngineNewBeat(Sender, BeatNum);
  };

  SelectMidiComboBox->addItem(QStringLiteral("Midi Mapper"));
  const int deviceCount = Devices.DeviceCount();
  for (int d = 0; d < deviceCount; ++d) {
    std::string name;
    if (Devices.DeviceName(d, name) != kMidiOk) name.clear();
    SelectMidiComboBox->addItem(QString::fromStdString(name));
  }
  SelectMidiComboBox->setCurrentIndex(0);
  SelectMidiComboBoxChange();

  setFont(WindowFont());
  CreateEditControls();
  for (int i = 0; i < kTrackRows; ++i) CreateTrackRow(i);
  LinkPatternRows(PatternLabels);
  CreatePictures();

  LoadDrumStyles(DrumStyleBankValue, AutoAccomp->StyleLibrary(), Folders.DrumStyles);
  FillDrumStyleList();
  SelectDrumStyleComboBox->setCurrentIndex(0);

  // The fixed controls first, then the built ones in the order built.
  QList<QWidget*> order = {CopyButton,
                           StartButton,
                           SaveButton,
                           PasteButton,
                           SelectMidiComboBox,
                           HintButton,
                           AboutButton,
                           SelectDrumStyleComboBox,
                           RemarkEdit,
                           TwoBarsCheckBox,
                           TimeSignatureComboBox,
                           TempoSpinEdit};
  for (int i = 0; i < kTrackRows; ++i)
    order << IncludeCheckBoxes[i] << VolumeSpinEdits[i] << InstrumentComboBoxes[i]
          << PatternLabels[i];
  for (qsizetype k = 1; k < order.size(); ++k) setTabOrder(order[k - 1], order[k]);
}

void TEditDrumStyleForm::CreateEditControls() {
  RemarkLabel = MakeLabel(this, "RemarkLabel", "描述：", 16, 21);
  RemarkLabel->adjustSize();
  RemarkEdit = new QLineEdit(QStringLiteral("RemarkEdit"), this);
  RemarkEdit->setObjectName(QStringLiteral("RemarkEdit"));
  RemarkEdit->setGeometry(56, 16, 248, kEditHeight);

  TwoBarsCheckBox = new QCheckBox(QStringLiteral("两小节"), this);
  TwoBarsCheckBox->setObjectName(QStringLiteral("TwoBarsCheckBox"));
  TwoBarsCheckBox->setGeometry(336, 19, 62, kCheckHeight);
  SetHint(TwoBarsCheckBox, QStringLiteral("鼓点长度是一小节还是两小节"));
  connect(TwoBarsCheckBox, &QCheckBox::toggled, this, [this] { TwoBarsClick(); });

  TimeSignatureLabel = MakeLabel(this, "TimeSignatureLabel", "拍号：", 414, 20);
  TimeSignatureLabel->adjustSize();
  TimeSignatureComboBox =
      MakeComboBox(this, "TimeSignatureComboBox", QRect(456, 16, 50, kComboHeight));
  for (const char* item : kTimeSignatures) TimeSignatureComboBox->addItem(QString::fromUtf8(item));
  TimeSignatureComboBox->setCurrentIndex(TimeSignatureItemOfBeats(2));
  SetHint(TimeSignatureComboBox, QStringLiteral("拍号"));
  connect(TimeSignatureComboBox, &QComboBox::activated, this, [this] { TimeSignatureChange(); });
  DiscardKeysOf(TimeSignatureComboBox);

  TempoLabel = MakeLabel(this, "TempoLabel", "速度：", 524, 21);
  TempoLabel->adjustSize();
  TempoSpinEdit = MakeSpinEdit(this, QStringLiteral("TempoSpinEdit"),
                               QRect(560, 16, 56, kEditHeight), 30, 240, 5, 120);
  SetHint(TempoSpinEdit, QStringLiteral("速度（拍/分）"));
  connect(TempoSpinEdit, &QSpinBox::valueChanged, this, [this] { TempoChange(); });
  DiscardKeysOf(TempoSpinEdit);
}

void TEditDrumStyleForm::CreateTrackRow(int i) {
  const int top = kFirstRowTop + kRowHeight * i;
  const QString index = QString::number(i);

  QCheckBox* include = new QCheckBox(this);
  include->setObjectName(QStringLiteral("IncludeCheckBoxes") + index);
  include->setProperty("Tag", i);
  include->setGeometry(8, top, 25, kCheckHeight);
  SetHint(include, QStringLiteral("是否加入该打击乐器"));
  connect(include, &QCheckBox::toggled, this, [this] { TrackControlChange(); });
  IncludeCheckBoxes[i] = include;

  QSpinBox* volume = MakeSpinEdit(this, QStringLiteral("VolumeSpinEdits") + index,
                                  QRect(30, top, 30, kEditHeight), 0, 9, 1, 9);
  volume->setProperty("Tag", i);
  SetHint(volume, QStringLiteral("该打击乐器的音量（范围从0到9）"));
  connect(volume, &QSpinBox::valueChanged, this, [this] { TrackControlChange(); });
  DiscardKeysOf(volume);
  VolumeSpinEdits[i] = volume;

  QComboBox* instrument = MakeComboBox(this, "", QRect(64, top, 154, kComboHeight));
  instrument->setObjectName(QStringLiteral("InstrumentComboBoxes") + index);
  instrument->setProperty("Tag", i);
  for (int note = kFirstListedDrumNote; note <= kLastListedDrumNote; ++note) {
    const std::string_view name = DrumNoteNames[static_cast<std::size_t>(note)];
    instrument->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  }
  instrument->setCurrentIndex(0);
  SetHint(instrument, QStringLiteral("选择该打击乐器"));
  connect(instrument, &QComboBox::activated, this, [this] { TrackControlChange(); });
  DiscardKeysOf(instrument);
  InstrumentComboBoxes[i] = instrument;

  auto* pattern = new TPatternLabel(this);
  pattern->setObjectName(QStringLiteral("PatternLabels") + index);
  pattern->setProperty("Tag", i);
  pattern->setFont(DesignFont("Courier New", 16, true));
  pattern->move(kPatternLeft, top);
  pattern->setText(QStringLiteral("XXXX XXXX XXXX XXXX XXXX XXXX XXXX XXXX"));
  SetHint(pattern, PatternHint());
  pattern->OnMouseDown = [this](TPatternLabel* Sender, Qt::MouseButton Button, int X) {
    PatternMouseDown(Sender, Button, X);
  };
  pattern->OnClick = [this](TPatternLabel*) { TrackControlChange(); };
  PatternLabels[i] = pattern;
  NameTrackRow(i, include, volume, instrument, pattern);
}

void TEditDrumStyleForm::CreatePictures() {
  const QPoint origin = PatternLabels[0]->pos();
  for (int i = 0; i < kTrackRows; ++i) {
    for (int j = 0; j < kBeatGroups; ++j) {
      auto* underline = new TPicture(QStringLiteral(":/bitmaps/DoubleUnderLine"), this);
      underline->setObjectName(QStringLiteral("BeatUnderlines%1_%2").arg(i).arg(j));
      underline->setProperty("Tag", i * kBeatGroups + j);
      underline->move(origin.x() + kBeatGroupWidth * j, origin.y() + kRowHeight * i + 17);
      BeatUnderlines[i][j] = underline;
    }
  }
  for (int k = 0; k < kBarLineCount; ++k) {
    auto* line = new TPicture(QStringLiteral(":/bitmaps/VerLine_X8"), this);
    line->setObjectName(QStringLiteral("BarLines%1").arg(k));
    line->setProperty("Tag", k);
    line->move(origin.x() + kBeatGroupWidth * k + 45, origin.y());
    BarLines[k] = line;
  }
}

void TEditDrumStyleForm::FormShow() {
  const std::string error = MidiOutput->OpenErrorText();
  if (!error.empty()) ShowPlainMessage(this, QString::fromStdString(error));
}

void TEditDrumStyleForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  if (!FormShown) {
    FormShown = true;
    CentreOnScreen(*this);
    CopyButton->setFocus();
  }
  // After the window is up, as the toolkit's own OnShow box would appear.
  QMetaObject::invokeMethod(
      this, [this] { FormShow(); }, Qt::QueuedConnection);
}

void TEditDrumStyleForm::FillDrumStyleList() {
  SelectDrumStyleComboBox->clear();
  for (int k = 0; k < kDrumStyleCount; ++k) {
    SelectDrumStyleComboBox->addItem(
        DrumStyleItemText(k, QString::fromStdString(DrumStyleBankValue.DrumStyles[k].Name.Utf8())));
  }
}

void TEditDrumStyleForm::SelectMidiComboBoxChange() {
  MidiOutput->SetDevID(SelectMidiComboBox->currentIndex() - 1);
  const std::string error = MidiOutput->OpenErrorText();
  if (!error.empty()) ShowPlainMessage(this, QString::fromStdString(error));
}

void TEditDrumStyleForm::SoundFontMenu(const QPoint& GlobalPos) {
  if (Synth == nullptr || Synth->DeviceCount() == 0) return;
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("SoundFontMenu"));
  std::error_code ec;
  const std::string current =
      std::filesystem::weakly_canonical(Synth->SoundFontPath(), ec).string();
  for (const std::string& candidate : SoundFontCandidates()) {
    const QString path = QString::fromStdString(candidate);
    QAction* action = menu.addAction(QFileInfo(path).fileName());
    action->setData(path);
    action->setToolTip(path);
    action->setCheckable(true);
    action->setChecked(candidate == current);
  }
  menu.addSeparator();
  QAction* other = menu.addAction(QStringLiteral("其他音色库文件…"));
  menu.setToolTipsVisible(true);
  QAction* chosen = menu.exec(GlobalPos);
  if (chosen == nullptr) return;
  if (chosen != other) {
    ChooseSoundFont(chosen->data().toString());
    return;
  }
  const QString file =
      QFileDialog::getOpenFileName(this, QStringLiteral("选择音色库文件"),
                                   QFileInfo(QString::fromStdString(Synth->SoundFontPath())).path(),
                                   QStringLiteral("音色库 (*.sf2 *.sf3)"));
  if (!file.isEmpty()) ChooseSoundFont(file);
}

void TEditDrumStyleForm::ChooseSoundFont(const QString& Path) {
  if (Synth == nullptr) return;
  std::string reason;
  if (!Synth->SetSoundFont(Path.toStdString(), reason)) {
    ShowPlainMessage(
        this, QStringLiteral("无法载入音色库 %1：%2").arg(Path, QString::fromStdString(reason)));
    return;
  }
  std::string name;
  if (Synth->DeviceName(0, name) == kMidiOk)
    SelectMidiComboBox->setItemText(1, QString::fromStdString(name));
  SaveSoundFont(Path);
  // The synthesizer starts over from power-on: the output is set up again
  // as when the device is chosen anew, so a test playing goes on in the new sounds.
  if (SelectMidiComboBox->currentIndex() <= 1) SelectMidiComboBoxChange();
}

// ---------------------------------------------------------- pattern editing

void TEditDrumStyleForm::PatternMouseDown(TPatternLabel* Label, Qt::MouseButton Button, int X) {
  const TPatternButton button = Button == Qt::LeftButton    ? pbLeft
                                : Button == Qt::RightButton ? pbRight
                                                            : pbOther;
  std::string text = Label->text().toStdString();
  if (PressPatternText(text, button, X)) Label->setText(QString::fromStdString(text));
  History->Record(deStep);
}

void TEditDrumStyleForm::UpdatePatternLayout() {
  const bool twoBars = TwoBarsCheckBox->isChecked();
  const int a = BeatsOfTimeSignatureItem(TimeSignatureComboBox->currentIndex());
  const int b = twoBars ? 2 * a : a;
  for (int i = 0; i < kTrackRows; ++i) {
    PatternLabels[i]->setText(
        QString::fromStdString(FitPatternText(PatternLabels[i]->text().toStdString(), twoBars, a)));
    for (int j = 0; j < kBeatGroups; ++j) BeatUnderlines[i][j]->setVisible(j < b);
  }
  for (int k = 0; k < kBarLineCount; ++k)
    BarLines[k]->setVisible(a != 0 && (k + 1) % a == 0 && k + 1 < b);
}

void TEditDrumStyleForm::TimeSignatureChange() {
  const bool none = BeatsOfTimeSignatureItem(TimeSignatureComboBox->currentIndex()) == 0;
  for (QWidget* control :
       {static_cast<QWidget*>(RemarkLabel), static_cast<QWidget*>(RemarkEdit),
        static_cast<QWidget*>(TwoBarsCheckBox), static_cast<QWidget*>(TimeSignatureLabel)})
    control->setEnabled(!none);
  for (int i = 0; i < kTrackRows; ++i) {
    IncludeCheckBoxes[i]->setEnabled(!none);
    VolumeSpinEdits[i]->setEnabled(!none);
    InstrumentComboBoxes[i]->setEnabled(!none);
    PatternLabels[i]->setVisible(!none);
    for (TPicture* underline : BeatUnderlines[i]) underline->setVisible(!none);
  }
  if (none) {
    // Playback goes on with the last committed pattern.
    for (TPicture* line : BarLines) line->setVisible(false);
    History->Record(deTimeSignature);
    return;
  }
  UpdatePatternLayout();
  CommitDrumStyle();
  History->Record(deTimeSignature);
}

void TEditDrumStyleForm::TwoBarsClick() {
  UpdatePatternLayout();
  CommitDrumStyle();
  History->Record(deTwoBars);
}

void TEditDrumStyleForm::RefreshPattern() {
  TimeSignatureChange();
  UpdatePatternLayout();
}

void TEditDrumStyleForm::ShowDrumStyle(const TDrumStyleType& DrumStyle) {
  // The commits that run below store into the slot being shown, which may be
  // where DrumStyle lives.
  const TDrumStyleType d = DrumStyle;
  const TDrumStyleHistory::TShowing showing(*History);
  RemarkEdit->setText(QString::fromStdString(d.Name.Utf8()));
  TimeSignatureComboBox->setCurrentIndex(TimeSignatureItemOfBeats(d.Beats));
  TwoBarsCheckBox->setChecked(d.TwoBars != 0);
  RefreshPattern();
  int n = d.Beats * (d.TwoBars != 0 ? 8 : 4);
  if (n < 0 || n > kMaxPatternSteps) n = 0;
  for (int i = 0; i < kTrackRows; ++i) {
    const TPercussTrackType& track = d.Tracks[i];
    IncludeCheckBoxes[i]->setChecked(track.Enabled != 0);
    VolumeSpinEdits[i]->setValue(track.Volume);
    const bool listed = track.Note >= kFirstListedDrumNote && track.Note <= kLastListedDrumNote;
    InstrumentComboBoxes[i]->setCurrentIndex(listed ? track.Note - kFirstListedDrumNote : -1);
    PatternLabels[i]->setText(QString::fromStdString(StepsToPatternText(track, n)));
  }
}

TDrumStyleType TEditDrumStyleForm::ReadDrumStyle() const {
  TDrumStyleType r = BlankStyle().Main.Percuss;
  r.Name.AssignUtf8(RemarkEdit->text().toStdString());
  r.Beats =
      static_cast<std::int8_t>(BeatsOfTimeSignatureItem(TimeSignatureComboBox->currentIndex()));
  r.TwoBars = TwoBarsCheckBox->isChecked() ? 1 : 0;
  for (int i = 0; i < kTrackRows; ++i) {
    TPercussTrackType& track = r.Tracks[i];
    track = PatternTextToSteps(PatternLabels[i]->text().toStdString());
    track.Enabled = IncludeCheckBoxes[i]->isChecked() ? 1 : 0;
    track.Volume = static_cast<std::int8_t>(VolumeSpinEdits[i]->value());
    track.Note =
        static_cast<std::int8_t>(InstrumentComboBoxes[i]->currentIndex() + kFirstListedDrumNote);
  }
  return r;
}

void TEditDrumStyleForm::CommitDrumStyle() {
  const TDrumStyleType r = ReadDrumStyle();
  CurrentDrumStyleValue = r;
  PutTestDrumStyle(TestStyleValue, r);
  if (AutoAccomp) AutoAccomp->LoadStyle(TestStyleValue);
  const int slot = SelectedSlot();
  if (slot >= 0) DrumStyleBankValue.DrumStyles[slot] = CurrentDrumStyleValue;
}

void TEditDrumStyleForm::TrackControlChange() {
  if (AutoAccomp && AutoAccomp->Start()) {
    AutoAccomp->SetStart(false);
    CommitDrumStyle();
    AutoAccomp->SetStart(true);
  }
  History->Record(deTrack);
}

void TEditDrumStyleForm::TempoChange() {
  if (AutoAccomp) AutoAccomp->SetTempo(TempoSpinEdit->value());
}

// ----------------------------------------------------------------- commands

void TEditDrumStyleForm::SelectDrumStyleComboBoxChange() {
  const int slot = SelectedSlot();
  if (slot < 0) return;
  ShowDrumStyle(DrumStyleBankValue.DrumStyles[slot]);
  CommitDrumStyle();
}

void TEditDrumStyleForm::StartButtonClick() {
  if (AutoAccomp->Start()) {
    AutoAccomp->SetStart(false);
    StartButton->setText(QStringLiteral("测试鼓点"));
    return;
  }
  CommitDrumStyle();
  AutoAccomp->SetStart(true);
  StartButton->setText(QStringLiteral("停止测试"));
  RenameSelectedDrumStyle();
}

void TEditDrumStyleForm::EngineNewBeat(TAutoAccomp*, int BeatNum) {
  LatestBeatNum.store(BeatNum);
  if (QThread::currentThread() == thread()) {
    ShowBeatNum(BeatNum);
    return;
  }
  // From the engine's worker: one queued call at a time, which shows the
  // newest number when it runs, so the display never ends on a stale one.
  if (!BeatNumPosted.exchange(true)) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          BeatNumPosted.store(false);
          ShowBeatNum(LatestBeatNum.load());
        },
        Qt::QueuedConnection);
  }
}

void TEditDrumStyleForm::ShowBeatNum(int BeatNum) {
  BeatNumLabel->setText(BeatNum < 0 ? QStringLiteral("0") : QString::number(BeatNum + 1));
  const int width = BeatNumLabel->fontMetrics().horizontalAdvance(BeatNumLabel->text());
  BeatNumLabel->resize(std::max(18, width), BeatNumLabel->height());
}

void TEditDrumStyleForm::CopyButtonClick() {
  CopyBufferValue = CurrentDrumStyleValue;
  PasteButton->setEnabled(CopyBufferValue.Beats != 0);
}

void TEditDrumStyleForm::PasteButtonClick() { ReplaceDrumStyle(CopyBufferValue); }

void TEditDrumStyleForm::SaveButtonClick() {
  CommitDrumStyle();
  const int slot = SelectedSlot();
  TSaveResult result;
  if (slot >= 0)
    result = Unsaved->Save(DrumStyleBankValue, slot, Folders.DrumStyles, Folders.CreateOnSave);
  RenameSelectedDrumStyle();
  UpdateUnsavedMark();
  if (!result) ShowSaveFailure(this, result);
}

void TEditDrumStyleForm::HintButtonClick() {
  ShowHintsValue = !ShowHintsValue;
  HintButton->setText(ShowHintsValue ? QStringLiteral("关闭提示") : QStringLiteral("打开提示"));
  if (!ShowHintsValue) QToolTip::hideText();
}

void TEditDrumStyleForm::AboutButtonClick() {
  if (AboutDrumStyleEditorForm != nullptr) {
    AboutDrumStyleEditorForm->exec();
    return;
  }
  TAboutDrumStyleEditorForm about(this);
  about.exec();
}

bool TEditDrumStyleForm::SelectDrumStyleComboBoxKeyDown(QObject* Sender, int Key) {
  if (Key == Qt::Key_Tab || Key == Qt::Key_Backtab) return false;
  // A number field steps on its arrow keys before the key is discarded.
  if ((Key == Qt::Key_Up || Key == Qt::Key_Down) && qobject_cast<QSpinBox*>(Sender) != nullptr)
    return false;
  return true;
}

bool TEditDrumStyleForm::SelectDrumStyleComboBoxKeyPress(QObject*, const QString& Key) {
  return !Key.isEmpty();
}

// ------------------------------------------------------------------ helpers

void TEditDrumStyleForm::SetHint(QWidget* Control, const QString& Hint) {
  Control->setToolTip(Hint);
  Control->installEventFilter(this);
}

void TEditDrumStyleForm::DiscardKeysOf(QWidget* Control) {
  Control->installEventFilter(this);
  KeyDiscardingControls.insert(Control);
  IgnoreWheel(*Control);
  if (auto* box = qobject_cast<QComboBox*>(Control)) {
    // An open list takes the keys itself; it only lets Escape close it.
    box->view()->installEventFilter(this);
    KeyDiscardingControls.insert(box->view());
  }
}

bool TEditDrumStyleForm::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ToolTip: {
      auto* control = qobject_cast<QWidget*>(watched);
      if (control == nullptr || control->toolTip().isEmpty()) break;
      if (!ShowHintsValue) {
        QToolTip::hideText();
        return true;
      }
      QString shown = control->toolTip();
      shown.remove(QLatin1Char('\r'));
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), shown, control, QRect(),
                         kHintHidePause);
      return true;
    }
    case QEvent::KeyPress: {
      if (KeyDiscardingControls.count(watched) == 0) break;
      auto* key = static_cast<QKeyEvent*>(event);
      if (watched == SelectMidiComboBox &&
          (key->key() == Qt::Key_Menu ||
           (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier))) {
        SoundFontMenu(SelectMidiComboBox->mapToGlobal(QPoint(0, SelectMidiComboBox->height())));
        return true;
      }
      // Tab moves the focus on: it is no character to discard. An open list
      // keeps it, as it keeps every other key.
      if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
          qobject_cast<QAbstractItemView*>(watched) == nullptr)
        break;
      if (key->key() == Qt::Key_Escape && qobject_cast<QAbstractItemView*>(watched) != nullptr)
        break;
      return SelectDrumStyleComboBoxKeyDown(watched, key->key()) ||
             SelectDrumStyleComboBoxKeyPress(watched, key->text());
    }
    case QEvent::InputMethod:
      if (KeyDiscardingControls.count(watched) != 0) return true;
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TEditDrumStyleForm::RenameSelectedDrumStyle() {
  const int slot = SelectedSlot();
  if (slot < 0) return;
  SelectDrumStyleComboBox->setItemText(slot, DrumStyleItemText(slot, RemarkEdit->text()));
  SelectDrumStyleComboBox->setCurrentIndex(slot);
}

int TEditDrumStyleForm::SelectedSlot() const {
  const int slot = SelectDrumStyleComboBox->currentIndex();
  return slot >= 0 && slot < kDrumStyleCount ? slot : -1;
}
