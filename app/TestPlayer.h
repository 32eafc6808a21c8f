#pragma once
// Test playing of the drum style being edited: the MIDI output, the
// accompaniment engine that plays through it, the start button's caption,
// the beat display, which follows the engine from whichever thread it
// reports, and the pattern rows' playhead, which follows the sound.
//
// The output selects its devices on a thread of its own, so the window
// never waits for a device, and begins only when told that the window is
// up; a test started while one opens begins when it is open, from its
// first step.

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <span>

#include "engine/AutoAccomp.h"
#include "midi/MidiDevice.h"
#include "styles/StyleTypes.h"

class QLabel;
class QPushButton;
class TMidiOut;
class TPatternLabel;
class TPlayheadDisplay;
class TTakeFeed;

class TTestPlayer : public QObject {
  Q_OBJECT

 public:
  // The output asks for the default device of Devices as it is created, and
  // opens it on its device thread after BeginDeviceSelections; the engine is made with EngineSetup. PatternRows show
  // the playhead.
  TTestPlayer(TMidiDeviceLayer& devices, const TAutoAccompSetup& engineSetup,
              QPushButton& startButton, QLabel& beatNumLabel,
              std::span<TPatternLabel* const> patternRows);
  // The engine stops (and sends its last note-offs) before the output closes
  // the device on its device thread, without waiting for a selection.
  ~TTestPlayer() override;

  TMidiOut& MidiOut() { return *FMidiOut; }
  // The window is up: the device selections asked so far may begin.
  void BeginDeviceSelections();
  TAutoAccomp& Engine() { return *FEngine; }
  const TPlayheadDisplay& Playhead() const { return *FPlayhead; }

  // A test plays, or begins once the device being opened is open.
  bool Playing() const;
  // On the window's thread once the device selections asked are all done:
  // a test started meanwhile has begun, OpenErrorText tells how the last went.
  std::function<void()> OnDeviceReady;

  // Plays Style from now on, whether playing or not yet.
  void LoadStyle(const TAccompStyleType& style);
  // Plays Style from where playback is, without a restart: a take's writes.
  void LoadStyleInPlace(const TAccompStyleType& style);
  void SetTempo(int tempo);
  // Just before the engine starts (not at a Restart), on the window's thread.
  std::function<void()> OnEngineStarting;
  // Whether the engine plays now; a start waiting for the device does not.
  bool EngineStarted() const;

  // A drum struck on the MIDI input, from the input's thread: written into the
  // pattern while a take is recorded.
  void PlayedIn(int note, int velocity, TMidiTime struck);
  // The take being recorded: steps and hits go to its recorder while open.
  TTakeFeed& Take() { return *FTake; }

  // Stops playing, or runs BeforeStart and starts; true when it now plays.
  // While a device opens, the start waits for it (the caption shows at once)
  // and a stop meanwhile cancels it.
  bool StartOrStop(const std::function<void()>& beforeStart);
  // While playing, stops, runs Change and starts again, so that the engine
  // sends the tracks' instruments anew and plays the pattern from its first
  // step; idle, does nothing (not even Change); waiting for the device, runs
  // Change only.
  void Restart(const std::function<void()>& change);

  // A new beat of the engine, from any thread; -1 when it stopped. The display
  // shows it at once on the window's thread, and from another thread through
  // one queued call at a time, which shows the newest number when it runs, so
  // the display never ends on a stale one.
  void NewBeat(int BeatNum);

 private:
  void ShowBeatNum(int BeatNum);
  // A selection of the output is done (on the window's thread).
  void DeviceSelected();
  void StartEngine();

  QPushButton& FStartButton;
  QLabel& FBeatNumLabel;
  std::unique_ptr<TPlayheadDisplay> FPlayhead;
  // Declared in this order so the engine goes first even without the
  // destructor's explicit resets: it sends through the output to its end.
  std::unique_ptr<TMidiOut> FMidiOut;
  // Fed by the engine's worker, so made before it and gone after it.
  std::unique_ptr<TTakeFeed> FTake;
  std::unique_ptr<TAutoAccomp> FEngine;

  // Started while a device opens: the engine starts when it is open.
  bool FStartPending = false;
  std::atomic<int> FLatestBeatNum{-1};
  std::atomic<bool> FBeatNumPosted{false};
};
