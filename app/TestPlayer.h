#pragma once
// Test playing of the drum style being edited: the MIDI output, the
// accompaniment engine that plays through it, the start button's caption,
// the beat display, which follows the engine from whichever thread it
// reports, and the pattern rows' playhead, which follows the sound.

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

class TTestPlayer : public QObject {
  Q_OBJECT

 public:
  // The output opens the default device of Devices as it is created; the
  // engine is made with EngineSetup. PatternRows show the playhead.
  TTestPlayer(MidiDeviceLayer& Devices, const TAutoAccompSetup& EngineSetup,
              QPushButton& StartButton, QLabel& BeatNumLabel,
              std::span<TPatternLabel* const> PatternRows);
  // The engine stops (and sends its last note-offs) before the output closes.
  ~TTestPlayer() override;

  TMidiOut& MidiOut() { return *FMidiOut; }
  TAutoAccomp& Engine() { return *FEngine; }
  const TPlayheadDisplay& Playhead() const { return *FPlayhead; }

  // Plays Style from now on, whether playing or not yet.
  void LoadStyle(const TAccompStyleType& Style);
  void SetTempo(int Tempo);
  // Stops playing, or runs BeforeStart and starts; true when it now plays.
  bool StartOrStop(const std::function<void()>& BeforeStart);
  // While playing, stops, runs Change and starts again, so that the engine
  // sends the tracks' instruments anew and plays the pattern from its first
  // step; idle, does nothing (not even Change).
  void Restart(const std::function<void()>& Change);

  // A new beat of the engine, from any thread; -1 when it stopped. The display
  // shows it at once on the window's thread, and from another thread through
  // one queued call at a time, which shows the newest number when it runs, so
  // the display never ends on a stale one.
  void NewBeat(int BeatNum);

 private:
  void ShowBeatNum(int BeatNum);

  QPushButton& FStartButton;
  QLabel& FBeatNumLabel;
  std::unique_ptr<TPlayheadDisplay> FPlayhead;
  // Declared in this order so the engine goes first even without the
  // destructor's explicit resets: it sends through the output to its end.
  std::unique_ptr<TMidiOut> FMidiOut;
  std::unique_ptr<TAutoAccomp> FEngine;

  std::atomic<int> FLatestBeatNum{-1};
  std::atomic<bool> FBeatNumPosted{false};
};
