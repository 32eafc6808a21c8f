/*
 * Records the drum style's test playback, refuses one that has no steps, and writes the rest as a
 * MIDI file.
 */
#include "engine/DrumStyleMidiFile.h"

#include "engine/PlaybackRecording.h"
#include "midifile/MidiFileWriter.h"
#include "styles/PatternText.h"

std::string WriteDrumStyleMidiFile(const TDrumStyleType& drumStyle, double tempo, int repeats,
                                   const std::filesystem::path& file) {
  TPlaybackRecorder player;
  const TTimedPlaybackType playback = player.Play(drumStyle, tempo, repeats);
  if (playback.StepCount == 0) return "鼓点没有拍号，不演奏任何音符";
  // The beats go to a time-signature item and back, so the file's bar matches what the editor
  // shows.
  const int beatsPerBar = BeatsOfTimeSignatureItem(TimeSignatureItemOfBeats(drumStyle.Beats));
  return WritePlaybackMidiFile(playback, beatsPerBar, drumStyle.Name.Utf8(), file);
}
