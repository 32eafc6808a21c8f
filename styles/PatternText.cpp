/*
 * Maps steps to text positions through CharPosToStep and StepToCharPos. On that mapping it turns
 * tracks into text and back, edits text under a mouse press, finds the step under a pixel offset
 * and moves the keyboard cursor.
 */
#include "styles/PatternText.h"

#include <algorithm>

// Position 1 is step 0 and position 6 is step 4; p = 0 also counts as a gap.
int CharPosToStep(int p) {
  if (p % 5 == 0) return -1;
  return (p / 5) * 4 + (p % 5) - 1;
}

int StepToCharPos(int s) { return (s / 4) * 5 + (s % 4) + 1; }

int PatternTextLength(bool twoBars, int beats) {
  // Four beats over one bar is 16 steps, and step 15 sits at position 19; zero beats gives
  // StepToCharPos(-1) = 0, so the text is empty.
  return StepToCharPos(beats * (twoBars ? 8 : 4) - 1);
}

std::string FitPatternText(const std::string& text, bool twoBars, int beats) {
  const int length = PatternTextLength(twoBars, beats);
  if (length <= 0) return {};
  const std::string unit = text.empty() ? std::string("---- ----") : text;
  std::string joined = unit;
  // Four beats over two bars needs 39 characters, which is exactly four nine-character default
  // units and three spaces; the result never exceeds length.
  for (int copy = 1; copy < 4; ++copy) joined += ' ' + unit;
  return joined.substr(0, static_cast<std::size_t>(length));
}

std::string StepsToPatternText(const TPercussTrackType& track, int n) {
  std::string text;
  for (int s = 0; s < n && s < kMaxPatternSteps; ++s) {
    text += track.Play[s] == 1 ? 'X' : '-';
    if (s < n - 1 && (s + 1) % 4 == 0) text += ' ';
  }
  return text;
}

TPercussTrackType PatternTextToSteps(const std::string& text) {
  TPercussTrackType track{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '-' && c != 'X') continue;
    const int step = CharPosToStep(static_cast<int>(i) + 1);
    // A text longer than a pattern can be (pasted in, never built here)
    // must not reach past the step arrays.
    if (step < 0 || step >= kMaxPatternSteps) continue;
    track.Stop[step] = track.Play[step] = c == 'X' ? 1 : 0;
  }
  return track;
}

bool PressPatternText(std::string& text, TPatternButton button, int x) {
  if (x < 0) return false;
  // Each 10-pixel cell is one position: x = 0..9 is position 1, and x = 45 is the gap at 5.
  const int p = x / kPatternCellWidth + 1;
  if (p % 5 == 0 || p > static_cast<int>(text.size())) return false;
  if (button == pbLeft) {
    char& c = text[p - 1];
    c = c == 'X' ? '-' : 'X';
    return true;
  }
  if (button == pbRight) {
    // First position of p's beat group: p = 7 gives q = 6; the loop stops at the text's end for a
    // short last group.
    const int q = p - p % 5 + 1;
    const char fill = text[q - 1] == 'X' ? '-' : 'X';
    for (int pos = q; pos < q + 4 && pos <= static_cast<int>(text.size()); ++pos) text[pos - 1] = fill;
    return true;
  }
  return false;
}

int PatternTextStepCount(const std::string& text) {
  const int length = static_cast<int>(text.size());
  // Every full beat group and its gap take five positions.
  return length / 5 * 4 + length % 5;
}

int PatternStepAt(const std::string& text, int x) {
  if (x < 0) return -1;
  const int p = x / kPatternCellWidth + 1;
  if (p > static_cast<int>(text.size())) return -1;
  return CharPosToStep(p);
}

int StepCellLeft(int s) { return (StepToCharPos(s) - 1) * kPatternCellWidth; }

char PatternStepChar(const std::string& text, int s) {
  if (s < 0 || s >= PatternTextStepCount(text)) return '\0';
  return text[static_cast<std::size_t>(StepToCharPos(s) - 1)];
}

int MoveStepCursor(int step, int delta, int stepCount) {
  if (stepCount <= 0) return -1;
  // Widened so step + delta cannot overflow; step 15 with delta 0 over 12 steps gives 11.
  const long long moved = static_cast<long long>(step) + delta;
  return static_cast<int>(std::clamp<long long>(moved, 0, stepCount - 1));
}
