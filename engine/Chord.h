#pragma once
// The chord model: voicing styles, diatonic step codes and chord names.
// Everything the tick calls here is a table look-up that never allocates;
// only GetChordName builds a string (once per change of root, on the main
// thread).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Voices of one chord, in slot order.
inline constexpr std::size_t kChordVoiceCount = 6;
// An Intervals slot that holds no voice.
inline constexpr std::int32_t kNoChordVoice = -127;
// The step code that stands for "no note".
inline constexpr std::int32_t kStepCodeNoNote = -127;
// Room for a voicing style's name, terminator included.
inline constexpr std::size_t kChordStyleNameSize = 32;

using TChordIntervalsRow = std::array<std::int32_t, kChordVoiceCount>;
// Six note numbers in slot order; -1 marks an empty slot.
using TChordNotesType = std::array<std::int32_t, kChordVoiceCount>;

// One voicing style. A fixed-size, trivially copyable record, so the engine's
// copy of it (TotalChordStyle) is a plain block copy. The name is UTF-8 and
// NUL-padded; it is never written to a file and nothing shows it.
struct TChordStyleNoVolumeType {
  char Name[kChordStyleNameSize];
  // Row = pitch class of the note the chord is voiced on (0 = C); slot = one
  // voice, as a semitone offset from that note. Voices come first, then
  // kNoChordVoice.
  std::array<TChordIntervalsRow, 12> Intervals;

  std::string_view NameText() const;
};

// The 16 voicing styles; 15 ("Velmora方式和弦", the single-key chords of C
// major) is the engine's default.
inline constexpr std::size_t kChordStyleCount = 16;
inline constexpr std::size_t kDefaultChordStyleIndex = 15;
extern const std::array<TChordStyleNoVolumeType, kChordStyleCount> ChordStyleTable;

// The seven modes of C major (Ionian .. Locrian), semitone offsets per scale
// step. White-key roots take their own mode, black-key roots Ionian.
extern const std::array<std::array<std::int32_t, 7>, 7> ScaleModeTable;

// Names of the chords style 15 voices on each pitch class (0 = C).
extern const std::array<std::string_view, 12> KeyChordNames;

// Note number of the step Code counted in scale steps from Root (0 = root,
// 2 = third, 7 = octave above, -7 = octave below), or -1 when there is none:
// Code -127, a code below -14, or a note outside 0..127.
std::int32_t StepCodeToNote(std::int32_t root, std::int32_t code);

// The chord of Style voiced on Root: Root plus each slot's offset, -1 for an
// empty slot. Notes are not limited to 0..127 (callers skip negative ones); a
// negative Root gives no voices at all.
TChordNotesType VoiceChord(const TChordStyleNoVolumeType& style, std::int32_t root);

// KeyChordNames[Root mod 12], whatever style voices the chord; empty for a
// negative Root.
std::string GetChordName(std::int32_t root);
