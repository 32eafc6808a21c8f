// The main window's recording of takes: 录音 and 节拍器, the take that opens
// while 录音 is on and the engine plays, its hits shown in the rows as they
// are placed and played on from where playback is, and the one undo step
// the take makes, growing as it writes.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <set>

#include "app/DeviceChoice.h"
#include "app/DrumStyleHistory.h"
#include "app/EditDrumStyle.h"
#include "app/EditorControls.h"
#include "app/EditorServices.h"
#include "app/MetronomeSetting.h"
#include "app/TestPlayer.h"
#include "engine/AutoAccomp.h"
#include "engine/TakeFeed.h"
#include "engine/TakeRecorder.h"
#include "engine/TestPlayStyle.h"
#include "midi/DrumNoteNames.h"
#include "styles/PatternText.h"

namespace {

// Placed hits are shown this often: several times a step at 240 BPM.
constexpr int kApplyMs = 15;

}  // namespace

void TEditDrumStyleForm::CreateTakeActions() {
  FRecordAction = new QAction(QStringLiteral("录音"), this);
  FRecordAction->setObjectName(QStringLiteral("RecordAction"));
  FRecordAction->setToolTip(QStringLiteral("测试时把MIDI输入的击打写入鼓点"));
  FRecordAction->setCheckable(true);
  FRecordAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  addAction(FRecordAction);
  connect(FRecordAction, &QAction::toggled, this, [this] { FollowTake(); });

  FMetronomeAction = new QAction(QStringLiteral("节拍器"), this);
  FMetronomeAction->setObjectName(QStringLiteral("MetronomeAction"));
  FMetronomeAction->setToolTip(QStringLiteral("录音时每拍响一声"));
  FMetronomeAction->setCheckable(true);
  FMetronomeAction->setChecked(SavedMetronome(FServices.Settings()));
  connect(FMetronomeAction, &QAction::toggled, this, [this](bool on) {
    SaveMetronome(FServices.Settings(), on);
    if (FTakeOpen) FPlayer->Take().SetClicks(on);
  });

  FDeviceChoice->AddMenuAction(*FRecordAction);
  FDeviceChoice->AddMenuAction(*FMetronomeAction);

  FTakeTimer = new QTimer(this);
  FTakeTimer->setInterval(kApplyMs);
  connect(FTakeTimer, &QTimer::timeout, this, [this] { ApplyTake(); });
  // The take opens before the engine's first step, so none is missed.
  FPlayer->OnEngineStarting = [this] {
    if (FRecordAction->isChecked() && !FTakeOpen) BeginTake();
  };
}

void TEditDrumStyleForm::FollowTake() {
  const bool wanted = FRecordAction->isChecked() && FPlayer->EngineStarted();
  if (wanted && !FTakeOpen)
    BeginTake();
  else if (!wanted && FTakeOpen)
    EndTake();
}

void TEditDrumStyleForm::BeginTake() {
  FTakeSlot = SelectedSlot();
  FTakeOpen = true;
  FHistory->EndStep();
  FPlayer->Take().Open(StepLengthAt(FPlayer->Engine().Tempo()), FCurrentDrumStyle.Beats,
                       FMetronomeAction->isChecked());
  FTakeTimer->start();
}

void TEditDrumStyleForm::ApplyTake() {
  ShowTakeUpdate(FPlayer->Take().Recorder().Apply(ReadDrumStyle()));
}

void TEditDrumStyleForm::EndTake() {
  FTakeTimer->stop();
  FPlayer->Take().Close();
  ShowTakeUpdate(FPlayer->Take().Recorder().End(ReadDrumStyle()));
  FTakeOpen = false;
  FHistory->Record(deTake);
}

void TEditDrumStyleForm::ShowTakeUpdate(const TTakeUpdate& update) {
  if (update.NoFreeRow) {
    QString drum;
    for (const TPlacedHit& placed : update.Hits) {
      const auto note = static_cast<std::size_t>(placed.Hit.Note);
      if (placed.Row >= 0 || note >= kDrumNoteCount) continue;
      const std::string_view name = DrumNoteNames[note];
      drum = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
      break;
    }
    FServices.ShowNote(this,
                       QStringLiteral("没有空闲的轨道，%1 未录入：请关闭一个轨道给它。").arg(drum));
  }
  if (!update.Changed()) return;

  const TEditorControls& c = FWidgets;
  const TDrumStyleType& d = update.DrumStyle;
  // Set without their handlers, which would restart the test.
  for (int row : update.RowsTaken) {
    const TPercussTrackType& track = d.Tracks[row];
    const QSignalBlocker include(c.IncludeCheckBoxes[row]);
    const QSignalBlocker volume(c.VolumeSpinEdits[row]);
    c.IncludeCheckBoxes[row]->setChecked(track.Enabled != 0);
    c.VolumeSpinEdits[row]->setValue(track.Volume);
    c.InstrumentComboBoxes[row]->setCurrentIndex(track.Note - kFirstListedDrumNote);
  }
  std::set<int> rows(update.RowsTaken.begin(), update.RowsTaken.end());
  for (const TTakeCell& cell : update.Cells) rows.insert(cell.Row);
  const int steps = PatternStepCount(d);
  for (int row : rows)
    c.PatternLabels[row]->SetText(QString::fromStdString(StepsToPatternText(d.Tracks[row], steps)));

  const TDrumStyleType r = ReadDrumStyle();
  FCurrentDrumStyle = r;
  PutTestDrumStyle(FTestStyle, r);
  FPlayer->LoadStyleInPlace(FTestStyle);
  if (FTakeSlot >= 0) FDrumStyleBank.DrumStyles[FTakeSlot] = r;
  // Into the take's step as it grows, so that an undo meanwhile takes back
  // what the take wrote so far.
  if (FTakeSlot == SelectedSlot()) {
    FHistory->Record(deTake);
    UpdateUnsavedMark();
  }
}
