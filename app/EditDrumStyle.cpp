#include "app/EditDrumStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <algorithm>

#include "app/AboutDrumStyleEditor.h"
#include "app/AudioExport.h"
#include "app/Audition.h"
#include "app/CrashRecovery.h"
#include "app/DeviceChoice.h"
#include "app/DrumStyleHistory.h"
#include "app/EditorControls.h"
#include "app/EditorServices.h"
#include "app/KeyAndHintFilter.h"
#include "app/MidiFileActions.h"
#include "app/PlainMessage.h"
#include "app/PlayheadDisplay.h"
#include "app/TestPlayer.h"
#include "app/UiFonts.h"
#include "app/UnsavedDrumStyles.h"
#include "engine/AutoAccomp.h"
#include "engine/TestPlayStyle.h"
#include "midi/DrumNoteNames.h"
#include "midi/MidiOut.h"
#include "styles/DrumStyleFile.h"
#include "styles/PatternText.h"
#include "styles/Presets.h"
#include "synth/SynthDevice.h"

namespace {

constexpr int kTrackRows = TEditorControls::kTrackRows;
constexpr int kBeatGroups = TEditorControls::kBeatGroups;
constexpr int kBarLineCount = TEditorControls::kBarLineCount;

// An item of SelectDrumStyleComboBox: the slot's number, ": ", the name.
QString DrumStyleItemText(int slot, const QString& name) {
  return QString::number(slot + 1) + QStringLiteral(": ") + name;
}

}  // namespace

TEditDrumStyleForm::TEditDrumStyleForm(const TEditorSetup& setup, QWidget* parent)
    : QWidget(parent, FixedDialogFlags(Qt::Window)),
      FServices(setup.Services),
      Folders(setup.Folders) {
  Q_INIT_RESOURCE(resources);
  InstallFontSubstitutes();
  setObjectName(QStringLiteral("EditDrumStyleForm"));
  setWindowTitle(QString::fromUtf8(kApplicationTitle));
  setFixedSize(632, 329);
  Widgets = BuildEditorControls(*this, FServices);
  CopyBufferValue = BlankStyle().Main.Percuss;
  // Before anything that marks the title, which hands it the working copies.
  RecoveryValue = std::make_unique<TCrashRecovery>(Folders.DrumStyles, Folders.CreateOnSave);

  // The output and the engine are made here and nowhere else.
  Player = std::make_unique<TTestPlayer>(
      setup.Devices,
      TAutoAccompSetup{.MainThread = setup.MainThread,
                       .AccompStylesFolder = FindAccompStyles(Folders)},
      *Widgets.StartButton, *Widgets.BeatNumLabel, Widgets.PatternLabels);
  AuditionValue = std::make_unique<TAudition>(Player->MidiOut(), FServices.Settings(),
                                              [this] { return Player->Playing(); });
  DeviceChoice =
      std::make_unique<TDeviceChoice>(*this, *Widgets.SelectMidiComboBox, Player->MidiOut(),
                                      setup.Devices, setup.Synth, *AuditionValue, FServices);
  Player->OnDeviceReady = [this] {
    if (DeviceChoice) DeviceChoice->DeviceReady();
  };
  DeviceChoice->ListDevices();

  // Before the history, so that the undo keys' filters it installs see a key
  // before it is discarded; the handlers once all they use is there.
  FilterKeysAndHints();
  ConnectControls();
  LoadDrumStyles(DrumStyleBankValue, Player->Engine().StyleLibrary(), Folders.DrumStyles);
  FillDrumStyleList();
  Widgets.SelectDrumStyleComboBox->setCurrentIndex(0);
  CreateHistory();

  // Completing start-up: drum style 1 in the controls and in the engine.
  ShowDrumStyle(DrumStyleBankValue.DrumStyles[0]);
  CommitDrumStyle();

  TSynthDevice* synth = setup.Synth;
  // The files the editor reads: no export may write over one of them.
  auto editorFiles = [this, synth] {
    std::vector<std::filesystem::path> files;
    if (!Folders.DrumStyles.empty()) files.push_back(Folders.DrumStyles / kDrumStylesFileName);
    const std::filesystem::path accomp = FindAccompStyles(Folders);
    if (!accomp.empty()) files.push_back(accomp / kAccompStylesFileName);
    if (synth != nullptr && !synth->SoundFontPath().empty())
      files.push_back(synth->SoundFontPath());
    return files;
  };
  MidiFiles = new TMidiFileActions(
      *this, *Widgets.BeatNumLabel, FServices,
      {[this] { return ReadDrumStyle(); }, [this] { return Widgets.TempoSpinEdit->value(); },
       [this](const TDrumStyleType& DrumStyle) { ReplaceDrumStyle(DrumStyle); }, editorFiles});
  AudioExport = new TAudioExport(
      *this, FServices,
      {.ReadDrumStyle = [this] { return ReadDrumStyle(); },
       .Tempo = [this] { return Widgets.TempoSpinEdit->value(); },
       .SoundFont = [synth] { return synth != nullptr ? synth->SoundFontPath() : std::string(); },
       .Context = synth != nullptr ? &synth->Context() : nullptr,
       .Inputs = editorFiles});
}

TEditDrumStyleForm::~TEditDrumStyleForm() {
  // Test playing ends (with its last note-offs) before the controls go.
  DeviceChoice.reset();
  AuditionValue.reset();
  Player.reset();
}

// ------------------------------------------------------------------ wiring

void TEditDrumStyleForm::FilterKeysAndHints() {
  KeysAndHints = new TKeyAndHintFilter(this);
  KeysAndHints->WatchHints(*this);
  const TEditorControls& c = Widgets;
  for (QWidget* control :
       std::initializer_list<QWidget*>{c.SelectDrumStyleComboBox, c.SelectMidiComboBox,
                                       c.TimeSignatureComboBox, c.TempoSpinEdit})
    KeysAndHints->DiscardKeysOf(*control);
  for (int i = 0; i < kTrackRows; ++i) {
    KeysAndHints->DiscardKeysOf(*c.VolumeSpinEdits[i]);
    KeysAndHints->DiscardKeysOf(*c.InstrumentComboBoxes[i]);
  }
  KeysAndHints->OnMenuKey = [this](QObject* Control) {
    if (Control == Widgets.SelectMidiComboBox) DeviceChoice->SoundFontMenuUnderList();
  };
}

void TEditDrumStyleForm::ConnectControls() {
  const TEditorControls& c = Widgets;
  connect(c.SelectDrumStyleComboBox, &QComboBox::activated, this,
          [this] { SelectDrumStyleComboBoxChange(); });
  connect(c.SelectMidiComboBox, &QComboBox::activated, this,
          [this] { SelectMidiComboBoxChange(); });
  connect(
      c.SelectMidiComboBox, &QWidget::customContextMenuRequested, this,
      [this](const QPoint& pos) { SoundFontMenu(Widgets.SelectMidiComboBox->mapToGlobal(pos)); });
  connect(c.CopyButton, &QPushButton::clicked, this, [this] { CopyButtonClick(); });
  connect(c.PasteButton, &QPushButton::clicked, this, [this] { PasteButtonClick(); });
  connect(c.StartButton, &QPushButton::clicked, this, [this] { StartButtonClick(); });
  connect(c.SaveButton, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
  connect(c.HintButton, &QPushButton::clicked, this, [this] { HintButtonClick(); });
  connect(c.AboutButton, &QPushButton::clicked, this, [this] { AboutButtonClick(); });

  connect(c.TwoBarsCheckBox, &QCheckBox::toggled, this, [this] { TwoBarsClick(); });
  connect(c.TimeSignatureComboBox, &QComboBox::activated, this, [this] { TimeSignatureChange(); });
  connect(c.TempoSpinEdit, &QSpinBox::valueChanged, this, [this] { TempoChange(); });
  for (int i = 0; i < kTrackRows; ++i) {
    connect(c.IncludeCheckBoxes[i], &QCheckBox::toggled, this, [this] { TrackControlChange(); });
    connect(c.VolumeSpinEdits[i], &QSpinBox::valueChanged, this, [this] { TrackControlChange(); });
    connect(c.InstrumentComboBoxes[i], &QComboBox::activated, this, [this, i] {
      TrackControlChange();
      AuditionRow(i);
    });
    c.PatternLabels[i]->OnMouseDown = [this](TPatternLabel* Sender, Qt::MouseButton Button, int X) {
      PatternMouseDown(Sender, Button, X);
    };
    c.PatternLabels[i]->OnClick = [this](TPatternLabel*) { TrackControlChange(); };
  }
}

TMidiOut& TEditDrumStyleForm::MidiOut() { return Player->MidiOut(); }

TAutoAccomp& TEditDrumStyleForm::Engine() { return Player->Engine(); }

int TEditDrumStyleForm::PlayheadStep() const { return Player->Playhead().Step(); }

void TEditDrumStyleForm::AuditionRow(int Row) {
  const int item = Widgets.InstrumentComboBoxes[Row]->currentIndex();
  if (item < 0) return;
  AuditionValue->Play(
      item + kFirstListedDrumNote,
      PercussVelocity(kMasterLevel, Player->Engine().APercussVolume(),
                      TestStyleValue.Main.PercussVolume, Widgets.VolumeSpinEdits[Row]->value()));
}

bool TEditDrumStyleForm::ShowHints() const { return KeysAndHints->ShowHints(); }

void TEditDrumStyleForm::FormShow() { DeviceChoice->ReportOpenError(); }

void TEditDrumStyleForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  const bool first = !FormShown;
  if (first) {
    FormShown = true;
    CentreOnScreen(*this);
    Widgets.CopyButton->setFocus();
  }
  // After the window is up, as the toolkit's own OnShow box would appear;
  // one box after the other, since a modal box runs queued calls itself.
  QMetaObject::invokeMethod(
      this,
      [this, first] {
        FormShow();
        if (first) OfferRecovery();
      },
      Qt::QueuedConnection);
}

// The device opens once the window has painted: building a synthesizer
// and reading its sound font would otherwise hold up the window's start.
void TEditDrumStyleForm::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (FormPainted) return;
  FormPainted = true;
  QMetaObject::invokeMethod(
      this, [this] { Player->BeginDeviceSelections(); }, Qt::QueuedConnection);
}

void TEditDrumStyleForm::SelectMidiComboBoxChange() { DeviceChoice->DeviceChange(); }

void TEditDrumStyleForm::SoundFontMenu(const QPoint& GlobalPos) {
  DeviceChoice->SoundFontMenu(GlobalPos);
}

void TEditDrumStyleForm::ChooseSoundFont(const QString& Path) {
  DeviceChoice->ChooseSoundFont(Path);
}

void TEditDrumStyleForm::StartButtonClick() {
  if (Player->StartOrStop([this] {
        AuditionValue->Finish();
        CommitDrumStyle();
      }))
    RenameSelectedDrumStyle();
}

void TEditDrumStyleForm::EngineNewBeat(TAutoAccomp*, int BeatNum) { Player->NewBeat(BeatNum); }

void TEditDrumStyleForm::TrackControlChange() {
  Player->Restart([this] { CommitDrumStyle(); });
  History->Record(deTrack);
}

void TEditDrumStyleForm::TempoChange() { Player->SetTempo(Widgets.TempoSpinEdit->value()); }

void TEditDrumStyleForm::HintButtonClick() {
  KeysAndHints->SetShowHints(!KeysAndHints->ShowHints());
  Widgets.HintButton->setText(ShowHints() ? QStringLiteral("关闭提示")
                                          : QStringLiteral("打开提示"));
}

bool TEditDrumStyleForm::SelectDrumStyleComboBoxKeyDown(QObject* Sender, int Key) {
  return TKeyAndHintFilter::DiscardsKeyDown(Sender, Key);
}

bool TEditDrumStyleForm::SelectDrumStyleComboBoxKeyPress(QObject* Sender, const QString& Key) {
  return TKeyAndHintFilter::DiscardsKeyPress(Sender, Key);
}

void TEditDrumStyleForm::SetAboutForm(TAboutDrumStyleEditorForm* About) { AboutForm = About; }

void TEditDrumStyleForm::AboutButtonClick() {
  if (AboutForm != nullptr) {
    AboutForm->exec();
    return;
  }
  TAboutDrumStyleEditorForm about(this);
  about.exec();
}

// ------------------------------------------------------------ working copy

void TEditDrumStyleForm::FillDrumStyleList() {
  Widgets.SelectDrumStyleComboBox->clear();
  for (int k = 0; k < kDrumStyleCount; ++k) {
    Widgets.SelectDrumStyleComboBox->addItem(
        DrumStyleItemText(k, QString::fromStdString(DrumStyleBankValue.DrumStyles[k].Name.Utf8())));
  }
}

void TEditDrumStyleForm::PatternMouseDown(TPatternLabel* Label, Qt::MouseButton Button, int X) {
  const TPatternButton button = Button == Qt::LeftButton    ? pbLeft
                                : Button == Qt::RightButton ? pbRight
                                                            : pbOther;
  const std::string old = Label->text().toStdString();
  std::string text = old;
  if (PressPatternText(text, button, X)) Label->setText(QString::fromStdString(text));
  History->Record(deStep);
  // A step switched on is heard at once; one switched off is not.
  for (std::size_t p = 0; p < text.size(); ++p) {
    if (old[p] == '-' && text[p] == 'X') {
      const auto row = std::find(Widgets.PatternLabels.begin(), Widgets.PatternLabels.end(), Label);
      if (row != Widgets.PatternLabels.end())
        AuditionRow(static_cast<int>(row - Widgets.PatternLabels.begin()));
      break;
    }
  }
}

void TEditDrumStyleForm::UpdatePatternLayout() {
  const TEditorControls& c = Widgets;
  const bool twoBars = c.TwoBarsCheckBox->isChecked();
  const int a = BeatsOfTimeSignatureItem(c.TimeSignatureComboBox->currentIndex());
  const int b = twoBars ? 2 * a : a;
  for (int i = 0; i < kTrackRows; ++i) {
    c.PatternLabels[i]->setText(QString::fromStdString(
        FitPatternText(c.PatternLabels[i]->text().toStdString(), twoBars, a)));
    for (int j = 0; j < kBeatGroups; ++j) c.BeatUnderlines[i][j]->setVisible(j < b);
  }
  for (int k = 0; k < kBarLineCount; ++k)
    c.BarLines[k]->setVisible(a != 0 && (k + 1) % a == 0 && k + 1 < b);
}

void TEditDrumStyleForm::TimeSignatureChange() {
  const TEditorControls& c = Widgets;
  const bool none = BeatsOfTimeSignatureItem(c.TimeSignatureComboBox->currentIndex()) == 0;
  for (QWidget* control :
       {static_cast<QWidget*>(c.RemarkLabel), static_cast<QWidget*>(c.RemarkEdit),
        static_cast<QWidget*>(c.TwoBarsCheckBox), static_cast<QWidget*>(c.TimeSignatureLabel)})
    control->setEnabled(!none);
  for (int i = 0; i < kTrackRows; ++i) {
    c.IncludeCheckBoxes[i]->setEnabled(!none);
    c.VolumeSpinEdits[i]->setEnabled(!none);
    c.InstrumentComboBoxes[i]->setEnabled(!none);
    c.PatternLabels[i]->setVisible(!none);
    for (TPicture* underline : c.BeatUnderlines[i]) underline->setVisible(!none);
  }
  if (none) {
    // Playback goes on with the last committed pattern.
    for (TPicture* line : c.BarLines) line->setVisible(false);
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
  const TEditorControls& c = Widgets;
  // The commits that run below store into the slot being shown, which may be
  // where DrumStyle lives.
  const TDrumStyleType d = DrumStyle;
  const TDrumStyleHistory::TShowing showing(*History);
  c.RemarkEdit->setText(QString::fromStdString(d.Name.Utf8()));
  c.TimeSignatureComboBox->setCurrentIndex(TimeSignatureItemOfBeats(d.Beats));
  c.TwoBarsCheckBox->setChecked(d.TwoBars != 0);
  RefreshPattern();
  int n = d.Beats * (d.TwoBars != 0 ? 8 : 4);
  if (n < 0 || n > kMaxPatternSteps) n = 0;
  for (int i = 0; i < kTrackRows; ++i) {
    const TPercussTrackType& track = d.Tracks[i];
    c.IncludeCheckBoxes[i]->setChecked(track.Enabled != 0);
    c.VolumeSpinEdits[i]->setValue(track.Volume);
    const bool listed = track.Note >= kFirstListedDrumNote && track.Note <= kLastListedDrumNote;
    c.InstrumentComboBoxes[i]->setCurrentIndex(listed ? track.Note - kFirstListedDrumNote : -1);
    c.PatternLabels[i]->setText(QString::fromStdString(StepsToPatternText(track, n)));
  }
}

TDrumStyleType TEditDrumStyleForm::ReadDrumStyle() const {
  const TEditorControls& c = Widgets;
  TDrumStyleType r = BlankStyle().Main.Percuss;
  r.Name.AssignUtf8(c.RemarkEdit->text().toStdString());
  r.Beats =
      static_cast<std::int8_t>(BeatsOfTimeSignatureItem(c.TimeSignatureComboBox->currentIndex()));
  r.TwoBars = c.TwoBarsCheckBox->isChecked() ? 1 : 0;
  for (int i = 0; i < kTrackRows; ++i) {
    TPercussTrackType& track = r.Tracks[i];
    track = PatternTextToSteps(c.PatternLabels[i]->text().toStdString());
    track.Enabled = c.IncludeCheckBoxes[i]->isChecked() ? 1 : 0;
    track.Volume = static_cast<std::int8_t>(c.VolumeSpinEdits[i]->value());
    track.Note =
        static_cast<std::int8_t>(c.InstrumentComboBoxes[i]->currentIndex() + kFirstListedDrumNote);
  }
  return r;
}

void TEditDrumStyleForm::CommitDrumStyle() {
  const TDrumStyleType r = ReadDrumStyle();
  CurrentDrumStyleValue = r;
  PutTestDrumStyle(TestStyleValue, r);
  Player->LoadStyle(TestStyleValue);
  const int slot = SelectedSlot();
  if (slot >= 0) DrumStyleBankValue.DrumStyles[slot] = CurrentDrumStyleValue;
}

void TEditDrumStyleForm::SelectDrumStyleComboBoxChange() {
  const int slot = SelectedSlot();
  if (slot < 0) return;
  ShowDrumStyle(DrumStyleBankValue.DrumStyles[slot]);
  CommitDrumStyle();
}

void TEditDrumStyleForm::CopyButtonClick() {
  CopyBufferValue = CurrentDrumStyleValue;
  Widgets.PasteButton->setEnabled(CopyBufferValue.Beats != 0);
}

void TEditDrumStyleForm::PasteButtonClick() { ReplaceDrumStyle(CopyBufferValue); }

void TEditDrumStyleForm::RenameSelectedDrumStyle() {
  const int slot = SelectedSlot();
  if (slot < 0) return;
  Widgets.SelectDrumStyleComboBox->setItemText(slot,
                                               DrumStyleItemText(slot, Widgets.RemarkEdit->text()));
  Widgets.SelectDrumStyleComboBox->setCurrentIndex(slot);
}

int TEditDrumStyleForm::SelectedSlot() const {
  const int slot = Widgets.SelectDrumStyleComboBox->currentIndex();
  return slot >= 0 && slot < kDrumStyleCount ? slot : -1;
}
