#pragma once
// The accompaniment style records. Each one is the byte image used in memory,
// in AccompStyles.cfg and in DrumStyles.cfg: packed, one-byte fields only, so
// there is no padding and no byte order. Records are copied as whole blocks.
//
// Booleans are bytes (0 false, anything else true) and stay bytes here: a
// file may hold any value, and a C++ bool holding 2 would be undefined.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "styles/Gbk.h"

// Step arrays hold this many steps; no pattern is longer.
inline constexpr int kMaxPatternSteps = 32;
// Tracks of a percussion part.
inline constexpr int kDrumTrackCount = 8;
// Voices of an arpeggio part.
inline constexpr int kArpeggioVoiceCount = 2;
// Layout of the style library: six groups of twelve styles.
inline constexpr int kStyleGroupCount = 6;
inline constexpr int kStylesPerGroup = 12;
inline constexpr int kLibraryStyleCount = kStyleGroupCount * kStylesPerGroup;
// Slots of the drum style bank, one per library style.
inline constexpr int kDrumStyleCount = kLibraryStyleCount;

// Step codes of the chord, arpeggio and bass parts.
inline constexpr std::int8_t StepHold = 98;  // keep what sounds
inline constexpr std::int8_t StepRest = 99;  // silence the part

#pragma pack(push, 1)

// A length-prefixed string of at most Capacity bytes of code page 936 text.
// Bytes after the text carry no meaning; Assign zeroes them so that what we
// write is reproducible.
template <std::size_t Capacity>
struct TShortString {
  static_assert(Capacity >= 1 && Capacity <= 255);
  std::uint8_t Length;
  char Chars[Capacity];

  // The text, never longer than the field whatever the length byte claims.
  std::string_view Str() const { return {Chars, std::min<std::size_t>(Length, Capacity)}; }
  // Stores gbk, cut to the field on a character boundary.
  void Assign(std::string_view gbk) {
    const std::size_t n = GbkFitLength(gbk, Capacity);
    Length = static_cast<std::uint8_t>(n);
    std::fill(std::copy_n(gbk.data(), n, Chars), Chars + Capacity, '\0');
  }
  std::string Utf8() const { return GbkToUtf8(Str()); }
  void AssignUtf8(std::string_view utf8) { Assign(Utf8ToGbk(utf8)); }
};

struct TPercussTrackType {
  std::uint8_t Enabled;                 // Boolean
  std::int8_t Note;                     // General MIDI percussion key
  std::int8_t Volume;                   // 0..9
  std::uint8_t Stop[kMaxPatternSteps];  // Boolean per step: note off
  std::uint8_t Play[kMaxPatternSteps];  // Boolean per step: note on
};

// The percussion part of a section; the drum style the editor edits.
struct TDrumStyleType {
  TShortString<64> Name;
  std::int8_t Beats;     // 0 silences the part
  std::uint8_t TwoBars;  // Boolean
  TPercussTrackType Tracks[kDrumTrackCount];
};

struct TChordPartType {
  std::int8_t Beats;
  std::uint8_t TwoBars;  // Boolean
  std::uint8_t Program;
  std::uint8_t Reserved;  // carried, never read
  std::int8_t Steps[kMaxPatternSteps];
};

struct TArpeggioPartType {
  std::int8_t Beats;
  std::uint8_t TwoBars;  // Boolean
  std::uint8_t Program;
  std::int8_t Steps[kArpeggioVoiceCount][kMaxPatternSteps];
};

struct TBassPartType {
  std::int8_t Beats;
  std::uint8_t TwoBars;  // Boolean
  std::uint8_t Program;
  std::int8_t Steps[kMaxPatternSteps];
};

struct TAccompSectionType {
  std::uint8_t TwoBars;  // Boolean
  TDrumStyleType Percuss;
  std::int8_t PercussVolume;  // 0..9, <= 0 mutes
  TChordPartType Chord;
  std::int8_t ChordVolume;
  TArpeggioPartType Arpeggio;
  std::int8_t ArpeggioVolume;
  TBassPartType Bass;
  std::int8_t BassVolume;
};

struct TAccompStyleType {
  TShortString<127> Name;
  std::uint8_t DefaultTempo;  // carried, never read
  std::int8_t BeatsPerBar;    // 0: an empty style that plays nothing
  TAccompSectionType Main;
  TAccompSectionType FillIn1;
  TAccompSectionType FillIn2;
};

struct TAccompStyleGroupType {
  std::uint8_t GroupHeader[65];  // carried, never read
  TAccompStyleType Styles[kStylesPerGroup];
};

// The image of AccompStyles.cfg.
struct TAccompStyleFileType {
  std::uint8_t Header[129];  // carried, never read
  TAccompStyleGroupType Groups[kStyleGroupCount];
};

// The image of DrumStyles.cfg: slot k is the main percussion part of style
// k % 12 of group k / 12 of the library.
struct TDrumStyleBankType {
  TShortString<128> FileHeader;  // carried, never read
  TDrumStyleType DrumStyles[kDrumStyleCount];
};

#pragma pack(pop)

// The layout is file format: sizes and offsets are fixed byte for byte.
template <typename T>
constexpr bool kIsRecord = std::is_trivially_copyable_v<T>&& std::is_standard_layout_v<T> &&
                           alignof(T) == 1;
static_assert(kIsRecord<TShortString<64>> && kIsRecord<TPercussTrackType> &&
              kIsRecord<TDrumStyleType> && kIsRecord<TChordPartType> &&
              kIsRecord<TArpeggioPartType> && kIsRecord<TBassPartType> &&
              kIsRecord<TAccompSectionType> && kIsRecord<TAccompStyleType> &&
              kIsRecord<TAccompStyleGroupType> && kIsRecord<TAccompStyleFileType> &&
              kIsRecord<TDrumStyleBankType>);

static_assert(sizeof(TPercussTrackType) == 67);
static_assert(offsetof(TPercussTrackType, Enabled) == 0);
static_assert(offsetof(TPercussTrackType, Note) == 1);
static_assert(offsetof(TPercussTrackType, Volume) == 2);
static_assert(offsetof(TPercussTrackType, Stop) == 3);
static_assert(offsetof(TPercussTrackType, Play) == 35);

static_assert(sizeof(TDrumStyleType) == 603);
static_assert(offsetof(TDrumStyleType, Name) == 0);
static_assert(offsetof(TDrumStyleType, Beats) == 65);
static_assert(offsetof(TDrumStyleType, TwoBars) == 66);
static_assert(offsetof(TDrumStyleType, Tracks) == 67);

static_assert(sizeof(TChordPartType) == 36);
static_assert(offsetof(TChordPartType, Program) == 2);
static_assert(offsetof(TChordPartType, Reserved) == 3);
static_assert(offsetof(TChordPartType, Steps) == 4);

static_assert(sizeof(TArpeggioPartType) == 67);
static_assert(offsetof(TArpeggioPartType, Program) == 2);
static_assert(offsetof(TArpeggioPartType, Steps) == 3);

static_assert(sizeof(TBassPartType) == 35);
static_assert(offsetof(TBassPartType, Program) == 2);
static_assert(offsetof(TBassPartType, Steps) == 3);

static_assert(sizeof(TAccompSectionType) == 746);
static_assert(offsetof(TAccompSectionType, TwoBars) == 0);
static_assert(offsetof(TAccompSectionType, Percuss) == 1);
static_assert(offsetof(TAccompSectionType, PercussVolume) == 604);
static_assert(offsetof(TAccompSectionType, Chord) == 605);
static_assert(offsetof(TAccompSectionType, ChordVolume) == 641);
static_assert(offsetof(TAccompSectionType, Arpeggio) == 642);
static_assert(offsetof(TAccompSectionType, ArpeggioVolume) == 709);
static_assert(offsetof(TAccompSectionType, Bass) == 710);
static_assert(offsetof(TAccompSectionType, BassVolume) == 745);

static_assert(sizeof(TAccompStyleType) == 2368);
static_assert(offsetof(TAccompStyleType, Name) == 0);
static_assert(offsetof(TAccompStyleType, DefaultTempo) == 128);
static_assert(offsetof(TAccompStyleType, BeatsPerBar) == 129);
static_assert(offsetof(TAccompStyleType, Main) == 130);
static_assert(offsetof(TAccompStyleType, FillIn1) == 876);
static_assert(offsetof(TAccompStyleType, FillIn2) == 1622);

static_assert(sizeof(TAccompStyleGroupType) == 28481);
static_assert(offsetof(TAccompStyleGroupType, Styles) == 65);

static_assert(sizeof(TAccompStyleFileType) == 171015);
static_assert(offsetof(TAccompStyleFileType, Groups) == 129);

static_assert(sizeof(TDrumStyleBankType) == 43545);
static_assert(offsetof(TDrumStyleBankType, DrumStyles) == 129);

// File offset of style s of group g in AccompStyles.cfg.
constexpr std::size_t AccompStyleFileOffset(int g, int s) {
  return 129 + std::size_t{28481} * g + 65 + std::size_t{2368} * s;
}
// The main percussion part lies this far into a style.
inline constexpr std::size_t kMainPercussOffset =
    offsetof(TAccompStyleType, Main) + offsetof(TAccompSectionType, Percuss);
static_assert(kMainPercussOffset == 131);
// File offset of slot k in DrumStyles.cfg.
constexpr std::size_t DrumStyleFileOffset(int k) { return 129 + std::size_t{603} * k; }

// Steps of a pattern of `beats` beats over one or two bars, clamped to what a
// step array holds: a record may claim anything, a negative or zero length
// means the pattern is silent, and no length ever exceeds kMaxPatternSteps.
constexpr int PatternStepCount(int beats, bool twoBars) {
  return std::clamp(beats * (twoBars ? 8 : 4), 0, kMaxPatternSteps);
}
constexpr int PatternStepCount(const TDrumStyleType& p) {
  return PatternStepCount(p.Beats, p.TwoBars != 0);
}
constexpr int PatternStepCount(const TChordPartType& p) {
  return PatternStepCount(p.Beats, p.TwoBars != 0);
}
constexpr int PatternStepCount(const TArpeggioPartType& p) {
  return PatternStepCount(p.Beats, p.TwoBars != 0);
}
constexpr int PatternStepCount(const TBassPartType& p) {
  return PatternStepCount(p.Beats, p.TwoBars != 0);
}
// Steps of a section of `style`: BeatsPerBar with the section's own TwoBars.
// Only the step arrays stop at kMaxPatternSteps; a section only counts steps,
// so a bar of six beats over two bars is 48 long. Negative counts as silent.
constexpr int SectionStepCount(const TAccompStyleType& style, const TAccompSectionType& section) {
  return std::max(style.BeatsPerBar * (section.TwoBars != 0 ? 8 : 4), 0);
}
