#include "engine/PlaybackRecording.h"

#include <algorithm>
#include <chrono>

#include "engine/AutoAccomp.h"
#include "engine/TestPlayStyle.h"
#include "midi/MidiOut.h"

// Nothing listens to the recorder: no pause after closing it.
TPlaybackRecorder::TPlaybackRecorder()
    : FMidi(std::make_unique<TMidiOut>(
          FRecorder, TMidiOutOptions{.DefaultMidiOutDevID = kMidiMapper, .MidiOutCloseDelay = 0})),
      FEngine(std::make_unique<TAutoAccomp>()) {
  FEngine->SetMidiOutput(FMidi.get());
}

// The engine goes first, then the output it plays through, then the recorder.
TPlaybackRecorder::~TPlaybackRecorder() = default;

TTimedPlaybackType TPlaybackRecorder::Play(const TDrumStyleType& drumStyle, double tempo,
                                           int repeats) {
  TTimedPlaybackType playback;
  FEngine->SetTempo(tempo);
  playback.StepInterval = FEngine->Timer().Interval();
  (void)FRecorder.Take();

  const TMidiTime start = TMidiClock::now();
  auto dueAt = [&](std::int64_t ms) { return start + std::chrono::milliseconds(ms); };
  const TAccompStyleType style = MakeTestStyle(DrumStyleAsEdited(drumStyle));
  FEngine->LoadStyle(style, start);

  playback.StepCount = SectionStepCount(style, style.Main);
  const std::int64_t steps = std::int64_t{playback.StepCount} * std::max(repeats, 0);
  for (std::int64_t i = 0; i < steps; ++i) FEngine->Tick(dueAt(i * playback.StepInterval));

  // The stop silences every part from the output's note table, as the
  // engine's Start := false does once its timer is off.
  playback.EndTime = steps * playback.StepInterval;
  for (int channel : {PercussChannel, ChordChannel, ArpeggioChannel, BassChannel})
    for (int note : FMidi->ChannelNotes(channel))
      if (note >= 0) FMidi->NoteOff(channel, note, dueAt(playback.EndTime));

  for (const TDueMessage& message : FRecorder.Take()) {
    const auto time = std::chrono::duration_cast<std::chrono::milliseconds>(message.Due - start);
    playback.Messages.push_back({time.count(), message.Word});
  }
  return playback;
}
