/*
 * Plays one held drum note on the percussion channel when enabled and no test plays, and sends its
 * note-off kHoldMs later through a single-shot timer. The on/off choice is read from and written
 * to the settings under one key, and is on by default.
 */
#include "app/Audition.h"

#include <QSettings>
#include <utility>

#include "engine/AutoAccomp.h"
#include "midi/MidiOut.h"

namespace {

const QString kAuditionKey = QStringLiteral("midi/audition");

}  // namespace

TAudition::TAudition(TMidiOut& output, QSettings& settings, std::function<bool()> playing)
    : FOutput(output), FSettings(settings), FPlaying(std::move(playing)) {
  FEnabled = FSettings.value(kAuditionKey, true).toBool();
  FHoldTimer.setSingleShot(true);
  FHoldTimer.setInterval(kHoldMs);
  connect(&FHoldTimer, &QTimer::timeout, this, [this] { Finish(); });
}

TAudition::~TAudition() { Finish(); }

void TAudition::SetEnabled(bool value) {
  FEnabled = value;
  FSettings.setValue(kAuditionKey, value);
  FSettings.sync();
}

void TAudition::Play(int note, int velocity) {
  if (!FEnabled || FPlaying() || velocity <= 0) return;
  // A new strike first ends the note still held, so at most one note is held at a time.
  Finish();
  FOutput.NoteOn(PercussChannel, note, velocity);
  FHeldNote = note;
  FHoldTimer.start();
}

void TAudition::Finish() {
  FHoldTimer.stop();
  if (FHeldNote < 0) return;
  FOutput.NoteOff(PercussChannel, FHeldNote);
  FHeldNote = -1;
}
