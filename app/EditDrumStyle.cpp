/*
 * Runs the drum style editor window. It builds the controls, the test player that owns the MIDI
 * output and the engine, the audition, the MIDI input and the device choice, then loads the bank
 * of drum styles and shows slot 1. Each change flows one way: a control's handler commits the
 * controls through ReadDrumStyle into FCurrentDrumStyle, the test style, the player and the
 * selected bank slot, then asks the history to record. ShowDrumStyle goes the other way, putting a
 * drum style into the controls under a TShowing, so the handlers it sets off record nothing.
 */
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
#include "app/MidiInputChoice.h"
#include "app/PlainMessage.h"
#include "app/PlayheadDisplay.h"
#include "app/TestPlayer.h"
#include "app/UiFonts.h"
#include "app/UnsavedDrumStyles.h"
#include "engine/AutoAccomp.h"
#include "engine/TakeFeed.h"
#include "engine/TakeRecorder.h"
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
  // Numbering is one-based: slot 0 named Rock reads "1: Rock".
  return QString::number(slot + 1) + QStringLiteral(": ") + name;
}

}  // namespace

TEditDrumStyleForm::TEditDrumStyleForm(const TEditorSetup& setup, QWidget* parent)
    : QWidget(parent, FixedDialogFlags(Qt::Window)),
      FServices(setup.Services),
      FFolders(setup.Folders) {
  Q_INIT_RESOURCE(resources);
  InstallFontSubstitutes();
  setObjectName(QStringLiteral("EditDrumStyleForm"));
  setWindowTitle(QString::fromUtf8(kApplicationTitle));
  setFixedSize(632, 329);
  FWidgets = BuildEditorControls(*this, FServices);
  FCopyBuffer = BlankStyle().Main.Percuss;
  // Before anything that marks the title, which hands it the working copies.
  FRecovery = std::make_unique<TCrashRecovery>(FFolders.DrumStyles, FFolders.CreateOnSave);

  // The output and the engine are made here and nowhere else.
  FPlayer = std::make_unique<TTestPlayer>(
      setup.Devices,
      TAutoAccompSetup{.MainThread = setup.MainThread,
                       .AccompStylesFolder = FindAccompStyles(FFolders)},
      *FWidgets.StartButton, *FWidgets.BeatNumLabel, FWidgets.PatternLabels);
  FAudition = std::make_unique<TAudition>(FPlayer->MidiOut(), FServices.Settings(),
                                          [this] { return FPlayer->Playing(); });
  // Each note played on the MIDI input reaches the player with the time it was struck. The lambda
  // holds the player's raw pointer, which is why the destructor resets the input choice before the
  // player.
  FInputChoice = std::make_unique<TMidiInputChoice>(
      *this, setup.MidiInput, FPlayer->MidiOut(), FServices,
      [player = FPlayer.get()](int note, int velocity, TMidiTime struck) {
        player->PlayedIn(note, velocity, struck);
      });
  FDeviceChoice = std::make_unique<TDeviceChoice>(*this, *FWidgets.SelectMidiComboBox,
                                                  FPlayer->MidiOut(), setup.Devices, setup.Synth,
                                                  *FAudition, FServices, *FInputChoice);
  // The check skips a ready call that comes after the destructor has reset the device choice while
  // the player still lives.
  FPlayer->OnDeviceReady = [this] {
    if (FDeviceChoice) FDeviceChoice->DeviceReady();
  };
  FDeviceChoice->ListDevices();

  // Before the history, so that the undo keys' filters it installs see a key
  // before it is discarded; the handlers once all they use is there.
  FilterKeysAndHints();
  ConnectControls();
  LoadDrumStyles(FDrumStyleBank, FPlayer->Engine().StyleLibrary(), FFolders.DrumStyles);
  FillDrumStyleList();
  // Index 0 is set before the first show, so SelectedSlot gives 0 and every commit during start-up
  // lands in slot 1.
  FWidgets.SelectDrumStyleComboBox->setCurrentIndex(0);
  // ShowDrumStyle below dereferences FHistory, so the history has to be in place by now.
  CreateHistory();
  CreateTakeActions();

  // Completing start-up: drum style 1 in the controls and in the engine.
  ShowDrumStyle(FDrumStyleBank.DrumStyles[0]);
  // The TShowing inside ShowDrumStyle has ended by here and has synced slot 1's stack; this commit
  // loads the fully set controls into the engine and slot 1.
  CommitDrumStyle();

  TSynthDevice* synth = setup.Synth;
  // The files the editor reads: no export may write over one of them.
  auto editorFiles = [this, synth] {
    std::vector<std::filesystem::path> files;
    if (!FFolders.DrumStyles.empty()) files.push_back(FFolders.DrumStyles / kDrumStylesFileName);
    const std::filesystem::path accomp = FindAccompStyles(FFolders);
    if (!accomp.empty()) files.push_back(accomp / kAccompStylesFileName);
    if (synth != nullptr && !synth->SoundFontPath().empty())
      files.push_back(synth->SoundFontPath());
    return files;
  };
  // Reading the drum style and the tempo happens at the time of each call; imported drum styles go
  // to ReplaceDrumStyle.
  FMidiFiles = new TMidiFileActions(
      *this, *FWidgets.BeatNumLabel, FServices,
      {[this] { return ReadDrumStyle(); }, [this] { return FWidgets.TempoSpinEdit->value(); },
       [this](const TDrumStyleType& drumStyle) { ReplaceDrumStyle(drumStyle); }, editorFiles});
  // Without the synthesizer the export gets an empty sound font path and no context.
  FAudioExport = new TAudioExport(
      *this, FServices,
      {.ReadDrumStyle = [this] { return ReadDrumStyle(); },
       .Tempo = [this] { return FWidgets.TempoSpinEdit->value(); },
       .SoundFont = [synth] { return synth != nullptr ? synth->SoundFontPath() : std::string(); },
       .Context = synth != nullptr ? &synth->Context() : nullptr,
       .Inputs = editorFiles});
}

TEditDrumStyleForm::~TEditDrumStyleForm() {
  FTakeTimer->stop();
  // Test playing ends (with its last note-offs) before the controls go.
  FDeviceChoice.reset();
  // No hit reaches the player or the output once it has gone.
  FInputChoice.reset();
  // The audition was given the player's MIDI output, so it goes before the player.
  FAudition.reset();
  FPlayer.reset();
}

// ------------------------------------------------------------------ wiring

void TEditDrumStyleForm::FilterKeysAndHints() {
  FKeysAndHints = new TKeyAndHintFilter(this);
  FKeysAndHints->WatchHints(*this);
  const TEditorControls& c = FWidgets;
  for (QWidget* control :
       std::initializer_list<QWidget*>{c.SelectDrumStyleComboBox, c.SelectMidiComboBox,
                                       c.TimeSignatureComboBox, c.TempoSpinEdit})
    FKeysAndHints->DiscardKeysOf(*control);
  // Besides the four controls above, each track row's volume box and instrument list lose their
  // keys to the filter.
  for (int i = 0; i < kTrackRows; ++i) {
    FKeysAndHints->DiscardKeysOf(*c.VolumeSpinEdits[i]);
    FKeysAndHints->DiscardKeysOf(*c.InstrumentComboBoxes[i]);
  }
  FKeysAndHints->OnMenuKey = [this](QObject* control) {
    // The menu key opens the sound font menu only when the device list has it.
    if (control == FWidgets.SelectMidiComboBox) FDeviceChoice->SoundFontMenuUnderList();
  };
}

void TEditDrumStyleForm::ConnectControls() {
  const TEditorControls& c = FWidgets;
  // QComboBox::activated fires only on the user's choice, while toggled and valueChanged also fire
  // when code sets a value. So ShowDrumStyle's check boxes and spin boxes run TrackControlChange,
  // but its time signature does not run TimeSignatureChange, which RefreshPattern calls itself.
  connect(c.SelectDrumStyleComboBox, &QComboBox::activated, this,
          [this] { SelectDrumStyleComboBoxChange(); });
  connect(c.SelectMidiComboBox, &QComboBox::activated, this,
          [this] { SelectMidiComboBoxChange(); });
  connect(
      c.SelectMidiComboBox, &QWidget::customContextMenuRequested, this,
      [this](const QPoint& pos) { SoundFontMenu(FWidgets.SelectMidiComboBox->mapToGlobal(pos)); });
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
      // Choosing a drum in a row also plays it once.
      AuditionRow(i);
    });
    c.PatternLabels[i]->OnMouseDown = [this](TPatternLabel* Sender, Qt::MouseButton button, int x) {
      PatternMouseDown(Sender, button, x);
    };
    // A click after PatternMouseDown commits the pattern; its Record finds the controls already
    // recorded and adds no step when nothing changed since.
    c.PatternLabels[i]->OnClick = [this](TPatternLabel*) { TrackControlChange(); };
  }
}

TMidiOut& TEditDrumStyleForm::MidiOut() { return FPlayer->MidiOut(); }

TAutoAccomp& TEditDrumStyleForm::Engine() { return FPlayer->Engine(); }

int TEditDrumStyleForm::PlayheadStep() const { return FPlayer->Playhead().Step(); }

void TEditDrumStyleForm::AuditionRow(int row) {
  // List item i is note kFirstListedDrumNote + i; with no item chosen nothing plays.
  const int item = FWidgets.InstrumentComboBoxes[row]->currentIndex();
  if (item < 0) return;
  // The velocity combines the master level, the engine's percussion volume, the test style's drum
  // volume and the row's volume.
  FAudition->Play(
      item + kFirstListedDrumNote,
      PercussVelocity(kMasterLevel, FPlayer->Engine().APercussVolume(),
                      FTestStyle.Main.PercussVolume, FWidgets.VolumeSpinEdits[row]->value()));
}

bool TEditDrumStyleForm::ShowHints() const { return FKeysAndHints->ShowHints(); }

void TEditDrumStyleForm::FormShow() { FDeviceChoice->ReportOpenError(); }

void TEditDrumStyleForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous shows, such as one the window system sends, do nothing here; only the first show
  // centres the window, focuses Copy and offers crash recovery.
  if (event->spontaneous()) return;
  const bool first = !FFormShown;
  if (first) {
    FFormShown = true;
    CentreOnScreen(*this);
    FWidgets.CopyButton->setFocus();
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
  // Only the first paint starts the device selections and the MIDI input, queued so the paint
  // itself finishes first.
  if (FFormPainted) return;
  FFormPainted = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        FPlayer->BeginDeviceSelections();
        FInputChoice->Start();
      },
      Qt::QueuedConnection);
}

void TEditDrumStyleForm::SelectMidiComboBoxChange() { FDeviceChoice->DeviceChange(); }

void TEditDrumStyleForm::SoundFontMenu(const QPoint& globalPos) {
  FDeviceChoice->SoundFontMenu(globalPos);
}

void TEditDrumStyleForm::ChooseSoundFont(const QString& path) {
  FDeviceChoice->ChooseSoundFont(path);
}

void TEditDrumStyleForm::StartButtonClick() {
  // The callback finishes any audition and commits the controls, so playback gets what the
  // controls hold. When StartOrStop returns true the selected item takes the description's text as
  // its name; otherwise FollowTake runs.
  if (FPlayer->StartOrStop([this] {
        FAudition->Finish();
        CommitDrumStyle();
      }))
    RenameSelectedDrumStyle();
  else
    FollowTake();
}

void TEditDrumStyleForm::EngineNewBeat(TAutoAccomp*, int BeatNum) { FPlayer->NewBeat(BeatNum); }

void TEditDrumStyleForm::TrackControlChange() {
  // Restart is handed the commit to run; the step is recorded afterwards from the controls.
  FPlayer->Restart([this] { CommitDrumStyle(); });
  FHistory->Record(deTrack);
}

// Tempo is not part of the drum style, so nothing is recorded; an open take's step length follows
// the engine's tempo.
void TEditDrumStyleForm::TempoChange() {
  FPlayer->SetTempo(FWidgets.TempoSpinEdit->value());
  if (FTakeOpen) FPlayer->Take().Recorder().SetStepLength(StepLengthAt(FPlayer->Engine().Tempo()));
}

void TEditDrumStyleForm::HintButtonClick() {
  FKeysAndHints->SetShowHints(!FKeysAndHints->ShowHints());
  // The button names what a click does next: turn hints off while they show.
  FWidgets.HintButton->setText(ShowHints() ? QStringLiteral("关闭提示")
                                           : QStringLiteral("打开提示"));
}

// Both key handlers of the drum style list defer to the filter's rules.
bool TEditDrumStyleForm::SelectDrumStyleComboBoxKeyDown(QObject* Sender, int Key) {
  return TKeyAndHintFilter::DiscardsKeyDown(Sender, Key);
}

bool TEditDrumStyleForm::SelectDrumStyleComboBoxKeyPress(QObject* Sender, const QString& Key) {
  return TKeyAndHintFilter::DiscardsKeyPress(Sender, Key);
}

void TEditDrumStyleForm::SetAboutForm(TAboutDrumStyleEditorForm* about) { FAboutForm = about; }

void TEditDrumStyleForm::AboutButtonClick() {
  // A form given through SetAboutForm is reused; otherwise a temporary one runs modally and goes
  // away when the call returns.
  if (FAboutForm != nullptr) {
    FAboutForm->exec();
    return;
  }
  TAboutDrumStyleEditorForm about(this);
  about.exec();
}

// ------------------------------------------------------------ working copy

void TEditDrumStyleForm::FillDrumStyleList() {
  FWidgets.SelectDrumStyleComboBox->clear();
  // One item per slot, in bank order, so an item's index is its slot.
  for (int k = 0; k < kDrumStyleCount; ++k) {
    FWidgets.SelectDrumStyleComboBox->addItem(
        DrumStyleItemText(k, QString::fromStdString(FDrumStyleBank.DrumStyles[k].Name.Utf8())));
  }
}

void TEditDrumStyleForm::PatternMouseDown(TPatternLabel* label, Qt::MouseButton mouseButton,
                                          int x) {
  // Buttons other than left and right reach PressPatternText as pbOther.
  const TPatternButton button = mouseButton == Qt::LeftButton    ? pbLeft
                                : mouseButton == Qt::RightButton ? pbRight
                                                                 : pbOther;
  const std::string old = label->Text().toStdString();
  std::string text = old;
  // The label changes only when PressPatternText changed the text; the step is recorded either
  // way, and Record adds none when nothing changed.
  if (PressPatternText(text, button, x)) label->SetText(QString::fromStdString(text));
  FHistory->Record(deStep);
  // A step switched on is heard at once; one switched off is not.
  for (std::size_t p = 0; p < text.size(); ++p) {
    // Example: "X---" becoming "XX--" plays the row's drum once; the break keeps several steps
    // switched on at once from sounding more than once.
    if (old[p] == '-' && text[p] == 'X') {
      const auto row =
          std::find(FWidgets.PatternLabels.begin(), FWidgets.PatternLabels.end(), label);
      if (row != FWidgets.PatternLabels.end())
        AuditionRow(static_cast<int>(row - FWidgets.PatternLabels.begin()));
      break;
    }
  }
}

void TEditDrumStyleForm::UpdatePatternLayout() {
  const TEditorControls& c = FWidgets;
  const bool twoBars = c.TwoBarsCheckBox->isChecked();
  const int a = BeatsOfTimeSignatureItem(c.TimeSignatureComboBox->currentIndex());
  // Example: 4 beats over two bars gives b = 8 underlines and one bar line, k = 3, between the
  // bars; one bar gives no line, and 0 beats none either.
  const int b = twoBars ? 2 * a : a;
  for (int i = 0; i < kTrackRows; ++i) {
    c.PatternLabels[i]->SetText(QString::fromStdString(
        FitPatternText(c.PatternLabels[i]->Text().toStdString(), twoBars, a)));
    for (int j = 0; j < kBeatGroups; ++j) c.BeatUnderlines[i][j]->setVisible(j < b);
  }
  for (int k = 0; k < kBarLineCount; ++k)
    c.BarLines[k]->setVisible(a != 0 && (k + 1) % a == 0 && k + 1 < b);
}

void TEditDrumStyleForm::TimeSignatureChange() {
  const TEditorControls& c = FWidgets;
  // An item of 0 beats disables editing and hides the rows; nothing is committed then, but the
  // change is still recorded.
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
    FHistory->Record(deTimeSignature);
    return;
  }
  UpdatePatternLayout();
  CommitDrumStyle();
  FHistory->Record(deTimeSignature);
}

void TEditDrumStyleForm::TwoBarsClick() {
  UpdatePatternLayout();
  CommitDrumStyle();
  FHistory->Record(deTwoBars);
}

void TEditDrumStyleForm::RefreshPattern() {
  // Called directly because setting the list's index in code does not emit activated.
  TimeSignatureChange();
  UpdatePatternLayout();
}

void TEditDrumStyleForm::ShowDrumStyle(const TDrumStyleType& drumStyle) {
  const TEditorControls& c = FWidgets;
  // The commits that run below store into the slot being shown, which may be
  // where DrumStyle lives.
  const TDrumStyleType d = drumStyle;
  // Held until the function returns, so the history syncs only once every control is set.
  const TDrumStyleHistory::TShowing showing(*FHistory);
  c.RemarkEdit->setText(QString::fromStdString(d.Name.Utf8()));
  c.TimeSignatureComboBox->setCurrentIndex(TimeSignatureItemOfBeats(d.Beats));
  c.TwoBarsCheckBox->setChecked(d.TwoBars != 0);
  RefreshPattern();
  // Steps per row: beats times 4, or times 8 over two bars, so 3 beats in two bars gives 24. A
  // count outside 0..kMaxPatternSteps is taken as 0.
  int n = d.Beats * (d.TwoBars != 0 ? 8 : 4);
  if (n < 0 || n > kMaxPatternSteps) n = 0;
  for (int i = 0; i < kTrackRows; ++i) {
    const TPercussTrackType& track = d.Tracks[i];
    c.IncludeCheckBoxes[i]->setChecked(track.Enabled != 0);
    c.VolumeSpinEdits[i]->setValue(track.Volume);
    const bool listed = track.Note >= kFirstListedDrumNote && track.Note <= kLastListedDrumNote;
    // A note outside the listed range leaves no instrument chosen.
    c.InstrumentComboBoxes[i]->setCurrentIndex(listed ? track.Note - kFirstListedDrumNote : -1);
    c.PatternLabels[i]->SetText(QString::fromStdString(StepsToPatternText(track, n)));
  }
}

TDrumStyleType TEditDrumStyleForm::ReadDrumStyle() const {
  const TEditorControls& c = FWidgets;
  // Starting from the blank style gives any field the controls do not hold the blank style's
  // value.
  TDrumStyleType r = BlankStyle().Main.Percuss;
  r.Name.AssignUtf8(c.RemarkEdit->text().toStdString());
  r.Beats =
      static_cast<std::int8_t>(BeatsOfTimeSignatureItem(c.TimeSignatureComboBox->currentIndex()));
  r.TwoBars = c.TwoBarsCheckBox->isChecked() ? 1 : 0;
  for (int i = 0; i < kTrackRows; ++i) {
    TPercussTrackType& track = r.Tracks[i];
    track = PatternTextToSteps(c.PatternLabels[i]->Text().toStdString());
    track.Enabled = c.IncludeCheckBoxes[i]->isChecked() ? 1 : 0;
    track.Volume = static_cast<std::int8_t>(c.VolumeSpinEdits[i]->value());
    track.Note =
        static_cast<std::int8_t>(c.InstrumentComboBoxes[i]->currentIndex() + kFirstListedDrumNote);
  }
  return r;
}

// The only path from the controls to the engine and the bank: the shown slot is overwritten on
// every commit, and an open take's beats follow the time signature.
void TEditDrumStyleForm::CommitDrumStyle() {
  const TDrumStyleType r = ReadDrumStyle();
  FCurrentDrumStyle = r;
  PutTestDrumStyle(FTestStyle, r);
  FPlayer->LoadStyle(FTestStyle);
  if (FTakeOpen) FPlayer->Take().SetBeats(r.Beats);
  const int slot = SelectedSlot();
  if (slot >= 0) FDrumStyleBank.DrumStyles[slot] = FCurrentDrumStyle;
}

void TEditDrumStyleForm::SelectDrumStyleComboBoxChange() {
  const int slot = SelectedSlot();
  if (slot < 0) return;
  // The take belongs to the slot it was recorded in; the new one gets its own.
  if (FTakeOpen) EndTake();
  // Showing under TShowing syncs the new slot's stack; the commit then loads the slot into the
  // engine.
  ShowDrumStyle(FDrumStyleBank.DrumStyles[slot]);
  CommitDrumStyle();
  FollowTake();
}

void TEditDrumStyleForm::CopyButtonClick() {
  // Copies the last commit, not the controls; Paste is enabled only for a drum style with beats,
  // so a 0-beat style cannot be pasted.
  FCopyBuffer = FCurrentDrumStyle;
  FWidgets.PasteButton->setEnabled(FCopyBuffer.Beats != 0);
}

void TEditDrumStyleForm::PasteButtonClick() { ReplaceDrumStyle(FCopyBuffer); }

void TEditDrumStyleForm::RenameSelectedDrumStyle() {
  const int slot = SelectedSlot();
  if (slot < 0) return;
  // Only the selected item takes the description field's text, and is then chosen again.
  FWidgets.SelectDrumStyleComboBox->setItemText(
      slot, DrumStyleItemText(slot, FWidgets.RemarkEdit->text()));
  FWidgets.SelectDrumStyleComboBox->setCurrentIndex(slot);
}

int TEditDrumStyleForm::SelectedSlot() const {
  const int slot = FWidgets.SelectDrumStyleComboBox->currentIndex();
  // -1 when nothing is chosen or the list holds more items than the bank.
  return slot >= 0 && slot < kDrumStyleCount ? slot : -1;
}
