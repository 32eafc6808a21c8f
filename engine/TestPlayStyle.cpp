#include "engine/TestPlayStyle.h"

#include <algorithm>
#include <string>

#include "midi/DrumNoteNames.h"
#include "styles/PatternText.h"

namespace {

// The range of the editor's volume fields.
constexpr int kMinTrackVolume = 0;
constexpr int kMaxTrackVolume = 9;

}  // namespace

TDrumStyleType DrumStyleAsEdited(const TDrumStyleType& d) {
  TDrumStyleType r = d;
  r.Name.AssignUtf8(d.Name.Utf8());
  r.Beats = static_cast<std::int8_t>(BeatsOfTimeSignatureItem(TimeSignatureItemOfBeats(d.Beats)));
  r.TwoBars = d.TwoBars != 0 ? 1 : 0;
  // The shown text has as many steps as the record claims, none when the
  // claim does not fit a step array (unlike PatternStepCount, no clamping).
  int n = d.Beats * (d.TwoBars != 0 ? 8 : 4);
  if (n < 0 || n > kMaxPatternSteps) n = 0;
  for (int i = 0; i < kDrumTrackCount; ++i) {
    const TPercussTrackType& shown = d.Tracks[i];
    TPercussTrackType& track = r.Tracks[i];
    track = PatternTextToSteps(StepsToPatternText(shown, n));
    track.Enabled = shown.Enabled != 0 ? 1 : 0;
    track.Volume =
        static_cast<std::int8_t>(std::clamp<int>(shown.Volume, kMinTrackVolume, kMaxTrackVolume));
    const bool listed = shown.Note >= kFirstListedDrumNote && shown.Note <= kLastListedDrumNote;
    track.Note = static_cast<std::int8_t>(listed ? shown.Note : kFirstListedDrumNote - 1);
  }
  return r;
}

void PutTestDrumStyle(TAccompStyleType& testStyle, const TDrumStyleType& r) {
  TAccompSectionType& main = testStyle.Main;
  main.Percuss = r;
  testStyle.Name.Assign(r.Name.Str());
  testStyle.BeatsPerBar = r.Beats;
  main.TwoBars = r.TwoBars;
  main.PercussVolume = 9;
  main.ChordVolume = 0;
  main.ArpeggioVolume = 0;
  main.BassVolume = 0;
}

TAccompStyleType MakeTestStyle(const TDrumStyleType& r) {
  TAccompStyleType testStyle{};
  PutTestDrumStyle(testStyle, r);
  return testStyle;
}
