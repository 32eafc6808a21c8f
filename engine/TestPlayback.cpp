#include "engine/TestPlayback.h"

#include <algorithm>

#include "engine/AutoAccomp.h"
#include "engine/TestStyle.h"
#include "midi/MidiOut.h"

TTestPlayer::TTestPlayer() {
  Midi = std::make_unique<TMidiOut>(Device);
  Engine = std::make_unique<TAutoAccomp>();
  Engine->SetMidiOutput(Midi.get());
}

TTestPlayer::~TTestPlayer() {
  Engine.reset();
  // Nothing listens to the recording device: no pause after closing it.
  const int closeDelay = MidiOutCloseDelay;
  MidiOutCloseDelay = 0;
  Midi.reset();
  MidiOutCloseDelay = closeDelay;
}

void TTestPlayer::Collect(std::int64_t time, std::vector<TTimedMessage>& out) {
  for (std::uint32_t word : Device.ShortMessages()) out.push_back({time, word});
  Device.ClearLog();
}

TTestPlaybackType TTestPlayer::Play(const TDrumStyleType& drumStyle, double tempo, int repeats) {
  TTestPlaybackType playback;
  Engine->SetTempo(tempo);
  playback.StepInterval = Engine->Timer().Interval();
  Device.ClearLog();

  const TAccompStyleType style = MakeTestStyle(DrumStyleAsEdited(drumStyle));
  Engine->LoadStyle(style);
  Collect(0, playback.Messages);

  playback.StepCount = SectionStepCount(style, style.Main);
  const std::int64_t steps = std::int64_t{playback.StepCount} * std::max(repeats, 0);
  for (std::int64_t i = 0; i < steps; ++i) {
    Engine->Tick();
    Collect(i * playback.StepInterval, playback.Messages);
  }

  // The stop silences every part from the output's note table, as the
  // engine's Start := false does once its timer is off.
  playback.EndTime = steps * playback.StepInterval;
  for (int channel : {PercussChannel, ChordChannel, ArpeggioChannel, BassChannel})
    for (int note : Midi->ChannelNotes(channel))
      if (note >= 0) Midi->NoteOff(channel, note);
  Collect(playback.EndTime, playback.Messages);
  return playback;
}
