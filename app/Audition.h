#pragma once
// A drum heard once when it is chosen: picking a row's drum, or switching a
// step on, plays that drum on the chosen output while no test plays, so
// that a sound can be found without starting the test each time. The user
// turns it off and on (试听 in the device list's context menu); the choice is
// kept between runs.

#include <QObject>
#include <QTimer>
#include <functional>

class QSettings;
class TMidiOut;

class TAudition : public QObject {
  Q_OBJECT

 public:
  // How long an auditioned drum is held before its note-off.
  static constexpr int kHoldMs = 300;

  // settings: where the choice is kept. Playing: whether a test plays now
  // (nothing is auditioned then).
  TAudition(TMidiOut& output, QSettings& settings, std::function<bool()> playing);
  // Ends the drum still held.
  ~TAudition() override;

  bool Enabled() const { return FEnabled; }
  // Also kept for the next run.
  void SetEnabled(bool value);

  // Strikes Note on the percussion channel at Velocity (as the engine would
  // send it), and lets it go kHoldMs later; nothing when off, while a test
  // plays, or at a velocity the engine would not send.
  void Play(int note, int velocity);
  // The note-off of the drum still held, now: a test about to start finds
  // no note of ours sounding, so what it sends is all its own.
  void Finish();

 private:
  TMidiOut& FOutput;
  QSettings& FSettings;
  const std::function<bool()> FPlaying;
  bool FEnabled = true;
  QTimer FHoldTimer;
  int FHeldNote = -1;
};
