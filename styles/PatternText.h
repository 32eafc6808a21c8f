#pragma once
// The text form of a percussion track: one "X" or "-" per step, beat groups
// of four steps separated by single spaces. Character positions count from 1;
// on screen every character is one 10-pixel cell, so positions 5, 10, 15, ...
// are the gaps between beat groups.

#include <string>

#include "styles/StyleTypes.h"

// The time signatures the editor offers, as its pick-list shows them, and
// the beats each stands for; any other beat count shows as item 0, "None".
inline constexpr int kTimeSignatureCount = 4;
inline constexpr const char* kTimeSignatures[kTimeSignatureCount] = {"None", "2/4", "3/4", "4/4"};
inline constexpr int kTimeSignatureBeats[kTimeSignatureCount] = {0, 2, 3, 4};

// Beats of time signature item index (0 for anything out of range).
constexpr int BeatsOfTimeSignatureItem(int index) {
  return index >= 0 && index < kTimeSignatureCount ? kTimeSignatureBeats[index] : 0;
}
// Item showing beats; 0 ("None") for a count no item stands for.
constexpr int TimeSignatureItemOfBeats(int beats) {
  for (int i = 1; i < kTimeSignatureCount; ++i)
    if (kTimeSignatureBeats[i] == beats) return i;
  return 0;
}

// Width of one character cell of a pattern label, in pixels.
inline constexpr int kPatternCellWidth = 10;

// Step index under character position p, or -1 for a gap.
int CharPosToStep(int p);
// Character position of step s (s = -1 gives 0).
int StepToCharPos(int s);
// Length of the text of a pattern of beats × 4 steps (× 8 over two bars).
int PatternTextLength(bool twoBars, int beats);
// Cuts text to the pattern's length, or fills it by repeating the text; an
// empty text is taken as two beats of rests.
std::string FitPatternText(const std::string& text, bool twoBars, int beats);
// Text of the first n steps of a track, from its Play flags.
std::string StepsToPatternText(const TPercussTrackType& track, int n);
// Track whose Play and Stop flags both follow the text; everything else 0.
TPercussTrackType PatternTextToSteps(const std::string& text);

// Steps shown by a pattern text: its characters that are no gap.
int PatternTextStepCount(const std::string& text);
// Step under x pixels from the label's left edge, or -1 for a gap, a point
// before the text or past its end.
int PatternStepAt(const std::string& text, int x);
// Left edge of step s's cell, in pixels from the label's left edge.
int StepCellLeft(int s);
// The character of step s in text ('X' or '-'), or '\0' when the text has
// no such step.
char PatternStepChar(const std::string& text, int s);
// The keyboard's step cursor moved by delta steps over a pattern of
// stepCount steps: it stops at the first and the last step, and is -1 when
// the pattern has none. Steps are counted without the gaps, so moving by one
// crosses from one beat group into the next. A delta of 0 holds a cursor
// from a longer pattern to this one.
int MoveStepCursor(int step, int delta, int stepCount);

// A mouse button as the pattern editor tells them apart.
enum TPatternButton { pbLeft, pbRight, pbOther };

// The text after a press at x pixels from the label's left edge: a left press
// toggles one step, a right press sets the whole beat group to the opposite of
// its first step. Gaps, positions past the end and other buttons change
// nothing. Returns whether the text changed.
bool PressPatternText(std::string& text, TPatternButton button, int x);
