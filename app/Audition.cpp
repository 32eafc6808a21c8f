#include "app/Audition.h"

#include <QSettings>
#include <utility>

#include "engine/AutoAccomp.h"
#include "midi/MidiOut.h"

namespace {

const QString kAuditionKey = QStringLiteral("midi/audition");

}  // namespace

TAudition::TAudition(TMidiOut& Output, QSettings& settings, std::function<bool()> Playing)
    : FOutput(Output), FSettings(settings), FPlaying(std::move(Playing)) {
  EnabledValue = FSettings.value(kAuditionKey, true).toBool();
  HoldTimer.setSingleShot(true);
  HoldTimer.setInterval(kHoldMs);
  connect(&HoldTimer, &QTimer::timeout, this, [this] { Finish(); });
}

TAudition::~TAudition() { Finish(); }

void TAudition::SetEnabled(bool Value) {
  EnabledValue = Value;
  FSettings.setValue(kAuditionKey, Value);
  FSettings.sync();
}

void TAudition::Play(int Note, int Velocity) {
  if (!EnabledValue || FPlaying() || Velocity <= 0) return;
  Finish();
  FOutput.NoteOn(PercussChannel, Note, Velocity);
  HeldNote = Note;
  HoldTimer.start();
}

void TAudition::Finish() {
  HoldTimer.stop();
  if (HeldNote < 0) return;
  FOutput.NoteOff(PercussChannel, HeldNote);
  HeldNote = -1;
}
