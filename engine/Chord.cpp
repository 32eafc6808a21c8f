#include "engine/Chord.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <type_traits>

static_assert(std::is_trivially_copyable_v<TChordStyleNoVolumeType>,
              "the engine copies a style whole and must not allocate doing so");

namespace {

constexpr TChordIntervalsRow VoicesRow(std::initializer_list<std::int32_t> offsets) {
  TChordIntervalsRow row{};
  row.fill(kNoChordVoice);
  std::size_t slot = 0;
  for (std::int32_t offset : offsets) row[slot++] = offset;
  return row;
}

constexpr void SetName(TChordStyleNoVolumeType& style, std::string_view name) {
  for (std::size_t i = 0; i < kChordStyleNameSize; ++i) style.Name[i] = '\0';
  // Keep the terminator: a name that does not fit is a mistake in this file.
  if (name.size() >= kChordStyleNameSize) throw "chord style name too long";
  for (std::size_t i = 0; i < name.size(); ++i) style.Name[i] = name[i];
}

// A style that voices the same chord on every key.
constexpr TChordStyleNoVolumeType EveryRoot(std::string_view name,
                                            std::initializer_list<std::int32_t> offsets) {
  TChordStyleNoVolumeType style{};
  SetName(style, name);
  style.Intervals.fill(VoicesRow(offsets));
  return style;
}

// The single-key chords of C major: a white key gives the diatonic triad on
// it, a black key the seventh chord of the white key below, voiced from that
// white key (hence the offsets that start at -1).
constexpr TChordStyleNoVolumeType SingleKeyChords() {
  TChordStyleNoVolumeType style{};
  SetName(style, "Velmora方式和弦");
  style.Intervals = {
      VoicesRow({0, 4, 7}),       // C     C
      VoicesRow({-1, 3, 6, 10}),  // C#    CM7
      VoicesRow({0, 3, 7}),       // D     Dm
      VoicesRow({-1, 2, 6, 9}),   // D#    Dm7
      VoicesRow({0, 3, 7}),       // E     Em
      VoicesRow({0, 4, 7}),       // F     F
      VoicesRow({-1, 3, 6, 10}),  // F#    FM7
      VoicesRow({0, 4, 7}),       // G     G
      VoicesRow({-1, 3, 6, 9}),   // G#    G7
      VoicesRow({0, 3, 7}),       // A     Am
      VoicesRow({-1, 2, 6, 9}),   // A#    Am7
      VoicesRow({0, 3, 6}),       // B     Bdim
  };
  return style;
}

// Row of ScaleModeTable for a root's pitch class: white keys take their own
// mode of C major, black keys (and negative roots) the major scale on their
// own key.
constexpr std::array<std::size_t, 12> kModeRowOfPitchClass = {0, 0, 1, 0, 2, 3, 0, 4, 0, 5, 0, 6};

constexpr std::size_t ScaleModeRow(std::int32_t root) {
  return root < 0 ? 0 : kModeRowOfPitchClass[root % 12];
}

// Lowest step code with a defined note: two octaves below the root.
constexpr std::int32_t kLowestStepCode = -14;

}  // namespace

std::string_view TChordStyleNoVolumeType::NameText() const {
  const char* end = std::find(Name, Name + kChordStyleNameSize, '\0');
  return std::string_view(Name, static_cast<std::size_t>(end - Name));
}

constexpr std::array<TChordStyleNoVolumeType, kChordStyleCount> ChordStyleTable = {
    EveryRoot("大三和弦", {0, 4, 7}),
    EveryRoot("小三和弦      (m)", {0, 3, 7}),
    EveryRoot("减三和弦      (m-5或dim)", {0, 3, 6}),
    EveryRoot("增三和弦      (+5或aug)", {0, 4, 8}),
    EveryRoot("六和弦        (6)", {0, 4, 7, 9}),
    EveryRoot("小六和弦      (m6)", {0, 3, 7, 9}),
    EveryRoot("七和弦        (7)", {0, 4, 7, 10}),
    EveryRoot("小七和弦      (m7)", {0, 3, 7, 10}),
    EveryRoot("大七和弦      (M7)", {0, 4, 7, 11}),
    EveryRoot("小大七和弦    (mM7)", {0, 3, 7, 11}),
    EveryRoot("减七和弦      (dim7)", {0, 3, 6, 9}),
    EveryRoot("降五小七和弦  (m7-5)", {0, 3, 6, 10}),
    EveryRoot("降五七和弦    (7-5)", {0, 4, 6, 10}),
    EveryRoot("升三七和弦    (7Sus4)", {0, 5, 7, 10}),
    EveryRoot("升三大三和弦  (Sus4)", {0, 5, 7}),
    SingleKeyChords(),
};

constexpr std::array<std::array<std::int32_t, 7>, 7> ScaleModeTable = {{
    {0, 2, 4, 5, 7, 9, 11},  // Ionian
    {0, 2, 3, 5, 7, 9, 10},  // Dorian
    {0, 1, 3, 5, 7, 8, 10},  // Phrygian
    {0, 2, 4, 6, 7, 9, 11},  // Lydian
    {0, 2, 4, 5, 7, 9, 10},  // Mixolydian
    {0, 2, 3, 5, 7, 8, 10},  // Aeolian
    {0, 1, 3, 5, 6, 8, 10},  // Locrian
}};

constexpr std::array<std::string_view, 12> KeyChordNames = {
    "C", "CM7", "Dm", "Dm7", "Em", "F", "FM7", "G", "G7", "Am", "Am7", "Bdim",
};

std::int32_t StepCodeToNote(std::int32_t root, std::int32_t code) {
  // Below -14 the scale step would index the mode with a negative column.
  if (code == kStepCodeNoNote || code < kLowestStepCode) return -1;
  // 64-bit so that no root or code can overflow; the range check decides.
  const std::int64_t d = std::int64_t{code} - kLowestStepCode;
  const std::int64_t note =
      std::int64_t{root} + ScaleModeTable[ScaleModeRow(root)][d % 7] + 12 * (d / 7) - 24;
  return (note >= 0 && note <= 127) ? static_cast<std::int32_t>(note) : -1;
}

TChordNotesType VoiceChord(const TChordStyleNoVolumeType& style, std::int32_t root) {
  TChordNotesType notes;
  notes.fill(-1);
  if (root < 0) return notes;
  const TChordIntervalsRow& row = style.Intervals[root % 12];
  for (std::size_t slot = 0; slot < kChordVoiceCount; ++slot) {
    if (row[slot] == kNoChordVoice) continue;
    // A note past the 32-bit range cannot be sent anyway; keep the sum defined.
    const std::int64_t note = std::int64_t{root} + row[slot];
    if (note <= std::numeric_limits<std::int32_t>::max())
      notes[slot] = static_cast<std::int32_t>(note);
  }
  return notes;
}

std::string GetChordName(std::int32_t root) {
  if (root < 0) return {};
  return std::string(KeyChordNames[root % 12]);
}
