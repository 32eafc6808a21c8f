/*
 * Builds the MIDI output, playhead, take feed and engine, and routes the engine's beat and step
 * events to the beat label, playhead and take. StartOrStop starts the engine, or sets
 * FStartPending while the output is still selecting, and DeviceSelected later honours it. Beat
 * numbers that arrive off the window's thread reach the label through at most one queued call at a
 * time.
 */
#include "app/TestPlayer.h"

#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <algorithm>

#include "app/PlayheadDisplay.h"
#include "engine/AutoAccomp.h"
#include "engine/TakeFeed.h"
#include "midi/MidiOut.h"

TTestPlayer::TTestPlayer(TMidiDeviceLayer& devices, const TAutoAccompSetup& engineSetup,
                         QPushButton& startButton, QLabel& beatNumLabel,
                         std::span<TPatternLabel* const> patternRows)
    : FStartButton(startButton), FBeatNumLabel(beatNumLabel) {
  FMidiOut = std::make_unique<TMidiOut>(
      devices, TMidiOutOptions{.DefaultMidiOutDevID = kMidiMapper,
                               .MidiOutCloseDelay = 600,
                               .SelectOnOwnThread = true,
                               .HoldSelections = true,
                               .OnDeviceSelected = [this](TMidiOut*) {
                                 // From the device thread; dropped if the
                                 // window is gone by then.
                                 QMetaObject::invokeMethod(
                                     this, [this] { DeviceSelected(); }, Qt::QueuedConnection);
                               }});
  // The playhead reads the output's latency on each call rather than once.
  FPlayhead =
      std::make_unique<TPlayheadDisplay>(patternRows, [this] { return FMidiOut->Latency(); });
  FTake = std::make_unique<TTakeFeed>(*FMidiOut);
  FEngine = std::make_unique<TAutoAccomp>(engineSetup);
  FEngine->SetMidiOutput(FMidiOut.get());
  FEngine->OnNewBeatEvent = [this](TAutoAccomp*, int BeatNum) { NewBeat(BeatNum); };
  // Every step the engine plays goes to both the playhead and the take feed, with the same due
  // time.
  FEngine->OnPercussStepEvent = [this](TAutoAccomp*, int step, TMidiTime due) {
    FPlayhead->StepPlayed(step, due);
    FTake->StepPlayed(step, due);
  };
}

// The take feed outlives the engine that feeds it, and the playhead, whose latency lambda reads
// FMidiOut, goes before the output does.
TTestPlayer::~TTestPlayer() {
  FEngine.reset();
  FTake.reset();
  FPlayhead.reset();
  FMidiOut.reset();
}

void TTestPlayer::BeginDeviceSelections() { FMidiOut->BeginSelections(); }

void TTestPlayer::LoadStyle(const TAccompStyleType& style) { FEngine->LoadStyle(style); }

void TTestPlayer::LoadStyleInPlace(const TAccompStyleType& style) {
  FEngine->LoadStyleInPlace(style);
}

void TTestPlayer::PlayedIn(int note, int velocity, TMidiTime struck) {
  FTake->Struck(note, velocity, struck);
}

bool TTestPlayer::EngineStarted() const { return FEngine->Start(); }

void TTestPlayer::StartEngine() {
  if (OnEngineStarting) OnEngineStarting();
  FEngine->SetStart(true);
}

void TTestPlayer::SetTempo(int tempo) { FEngine->SetTempo(tempo); }

bool TTestPlayer::Playing() const { return FStartPending || FEngine->Start(); }

// Stopping also cancels a pending start; SetStart(false) is sent only when the engine actually
// runs.
bool TTestPlayer::StartOrStop(const std::function<void()>& beforeStart) {
  if (Playing()) {
    FStartPending = false;
    if (FEngine->Start()) FEngine->SetStart(false);
    FPlayhead->Clear();
    FStartButton.setText(QStringLiteral("测试鼓点"));
    return false;
  }
  beforeStart();
  // Started now, its first notes would go nowhere while the device opens.
  if (FMidiOut->Selecting())
    FStartPending = true;
  else
    StartEngine();
  FStartButton.setText(QStringLiteral("停止测试"));
  return true;
}

void TTestPlayer::Restart(const std::function<void()>& change) {
  if (FStartPending) {
    change();  // the start to come plays what it changed
    return;
  }
  if (!FEngine->Start()) return;
  FEngine->SetStart(false);
  FPlayhead->Clear();
  change();
  FEngine->SetStart(true);
}

void TTestPlayer::DeviceSelected() {
  if (FMidiOut->Selecting()) return;  // another one follows and reports
  if (FStartPending) {
    FStartPending = false;
    StartEngine();
  }
  if (OnDeviceReady) OnDeviceReady();
}

// The newest number is stored first, and exchange(true) lets only the first beat since the last
// run post a call. For example, if beats 3, 4 and 5 arrive before that call runs, only one call is
// posted, and it shows 6.
void TTestPlayer::NewBeat(int BeatNum) {
  FLatestBeatNum.store(BeatNum);
  if (QThread::currentThread() == thread()) {
    ShowBeatNum(BeatNum);
    return;
  }
  if (!FBeatNumPosted.exchange(true)) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          // The flag is cleared before reading, so a beat that lands meanwhile posts a fresh call
          // instead of being lost.
          FBeatNumPosted.store(false);
          ShowBeatNum(FLatestBeatNum.load());
        },
        Qt::QueuedConnection);
  }
}

void TTestPlayer::ShowBeatNum(int BeatNum) {
  // -1 (a stop) shows 0, and beat 0 shows 1. The label is then widened to fit its text, never
  // narrower than 18.
  FBeatNumLabel.setText(BeatNum < 0 ? QStringLiteral("0") : QString::number(BeatNum + 1));
  const int width = FBeatNumLabel.fontMetrics().horizontalAdvance(FBeatNumLabel.text());
  FBeatNumLabel.resize(std::max(18, width), FBeatNumLabel.height());
}
