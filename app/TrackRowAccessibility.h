#pragma once
// What a screen reader tells of a track row. Every control names its track
// ("第3轨 音量"); the pattern row reads as a line of text whose caret is the
// step cursor, and its description puts the cursor's step into words
// ("第5步：击打").

#include <QString>

class QCheckBox;
class QComboBox;
class QSpinBox;
class TPatternLabel;

// Makes the toolkit describe pattern rows and named pick-lists as below.
// Idempotent; called before the first such control can be asked about.
void InstallTrackRowAccessibility();

// The accessible names of the controls of track row `row` (counted from 0).
void NameTrackRow(int row, QCheckBox* include, QSpinBox* volume, QComboBox* instrument,
                  TPatternLabel* pattern);

// "第3轨 乐器" for row 2 and role "乐器".
QString TrackControlName(int row, const QString& role);

// The cursor's step in words: its number counted from 1 and whether it
// plays ("第5步：击打") or rests ("第5步：休止"); empty without a step.
QString DescribeStep(const QString& text, int step);
