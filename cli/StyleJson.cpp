/*
 * Converts the two kinds of bank file, drum styles and accompaniment styles, to JSON and back. The
 * writers emit readable fields: UTF-8 names, step patterns as X/- text and Booleans. They add
 * "Tail", "Bytes" or "Byte" companion fields only where the stored bytes hold more than the
 * readable form shows. The readers accept only the listed keys, check each value's type and range,
 * and throw TJsonFormError prefixed by a TWhere path. ParseBankJson builds the document through a
 * SAX reader that refuses duplicate keys, deep nesting and oversized input, and can record
 * numbers' input texts so BankFromJson's messages quote them as written.
 */
#include "cli/StyleJson.h"

#include <cctype>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <set>
#include <unordered_set>
#include <vector>

#include "midi/DrumNoteNames.h"
#include "styles/PatternText.h"
#include "styles/ShownText.h"

namespace {

// ------------------------------------------------------------------ hex

const char kHexDigits[] = "0123456789abcdef";

// Two lowercase digits per byte, high nibble first: the byte 0x3A gives "3a"; n of 0 gives "".
std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kHexDigits[bytes[i] >> 4];
    out += kHexDigits[bytes[i] & 15];
  }
  return out;
}

// Hex of bytes without their trailing zeros; "" when all are zero.
std::string TrimmedHex(const void* data, std::size_t n) {
  // Only trailing zeros go: the bytes 41 00 02 00 00 give "410002", since the inner zero must
  // survive to keep later bytes at their offsets.
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (n > 0 && bytes[n - 1] == 0) --n;
  return Hex(bytes, n);
}

// Also true for n of 0, since nothing is left to print.
bool AllZero(const void* data, std::size_t n) { return TrimmedHex(data, n).empty(); }

// An outside text quoted in a message: escaped and cut to a line.
std::string Quoted(const std::string& text) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
  // "literal" + std::string.
  std::string quoted(1, '"');
  // ShownText both escapes and shortens the text, so a message stays one line however the input is
  // written.
  quoted.append(ShownText(text)).push_back('"');
  return quoted;
}

// ----------------------------------------------------------- the reader

// Where a field lies, for messages: "slot 3, track 2, "volume"".
class TWhere {
 public:
  // FNumbers may be null; then numbers are shown as nlohmann prints them. Copies made by Then and
  // Field share the same map.
  explicit TWhere(const TJsonNumberTexts* numbers) : FNumbers(numbers) {}
  TWhere Then(const std::string& part) const {
    TWhere w = *this;
    // Returns a copy and leaves this one as it was, so one parent location can make several child
    // locations in turn.
    w.FText = FText.empty() ? part : FText + ", " + part;
    return w;
  }
  // The key is put between quotes as given; keys here come from the code's own literals.
  TWhere Field(const std::string& key) const { return Then("\"" + key + "\""); }
  [[noreturn]] void Fail(const std::string& message) const {
    // Only the message gets the path prefix; a top-level TWhere with no path passes the message
    // through unchanged.
    throw TJsonFormError(FText.empty() ? message : FText + ": " + message);
  }
  // A value as a message names it: scalars as written (a number as the
  // input wrote it, long ones cut on a character), containers by kind, so
  // that no message grows with the input.
  std::string Shown(const TJson& v) const {
    // Containers are named only by kind, so a message never grows with the size of the input.
    if (v.is_array()) return "an array";
    if (v.is_object()) return "an object";
    // The map is keyed by node address, so only nodes of the very document ParseBankJson filled in
    // can be found in it.
    if (FNumbers != nullptr && v.is_number()) {
      const auto it = FNumbers->find(&v);
      if (it != FNumbers->end()) return ShownText(it->second, kMaxShown);
    }
    // The replace handler swaps invalid UTF-8 for a replacement character instead of throwing
    // while a message is being built.
    std::string text = v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    if (text.size() <= kMaxShown) return text;
    // Cutting a long string also cuts its closing quote, which is put back here.
    return ShownText(text, kMaxShown) + (v.is_string() ? "\"" : "");
  }

 private:
  static constexpr std::size_t kMaxShown = 40;
  const TJsonNumberTexts* FNumbers = nullptr;
  std::string FText;
};

// Rejects unknown keys only. Missing keys are caught later by Need, and the first unknown key
// found ends the check.
void CheckObject(const TJson& j, const TWhere& where, std::initializer_list<const char*> keys) {
  if (!j.is_object()) where.Fail("expected an object, found " + where.Shown(j));
  const std::set<std::string> allowed(keys.begin(), keys.end());
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (allowed.count(it.key()) == 0) where.Fail("unknown field " + Quoted(it.key()));
  }
}

// Returns a pointer into j, or null when the key is absent; callers first check that j is an
// object.
const TJson* Find(const TJson& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// Fail never returns, so the dereference below is only reached when the key exists.
const TJson& Need(const TJson& j, const char* key, const TWhere& where) {
  const TJson* v = Find(j, key);
  if (v == nullptr) where.Fail("missing field \"" + std::string(key) + "\"");
  return *v;
}

int IntValue(const TJson& v, int lo, int hi, const TWhere& where) {
  // Only JSON integers pass: 1.0 is a float in nlohmann's model and is refused even though its
  // value is whole.
  if (!v.is_number_integer()) where.Fail(where.Shown(v) + " is not a whole number");
  // Past the largest signed number only as an unsigned one: out of any range.
  const bool huge = v.is_number_unsigned() &&
                    v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX);
  // Such a value cannot be read as int64_t, so 0 stands in and the huge flag alone decides.
  // 18446744073709551615 is refused as out of range whatever lo and hi are.
  const auto value = huge ? std::int64_t{0} : v.get<std::int64_t>();
  // The range lo..hi is inclusive at both ends.
  if (huge || value < lo || value > hi) {
    where.Fail(where.Shown(v) + " is out of range " + std::to_string(lo) + ".." +
               std::to_string(hi));
  }
  return static_cast<int>(value);
}

// A missing key is reported at the parent location, while a type or range fault is reported at the
// key itself.
int GetInt(const TJson& j, const char* key, int lo, int hi, const TWhere& where) {
  return IntValue(Need(j, key, where), lo, hi, where.Field(key));
}

std::string GetString(const TJson& v, const TWhere& where) {
  if (!v.is_string()) where.Fail(where.Shown(v) + " is not a text");
  return v.get<std::string>();
}

// Up to capacity bytes from a hex text.
std::string FromHex(const TJson& v, std::size_t capacity, const TWhere& where) {
  // Each byte is two digits in either case. An empty text gives no bytes, and "3A" gives the
  // single byte 0x3a.
  const std::string text = GetString(v, where);
  // The length checks run before any digit is read, so an overlong text is refused by its size
  // alone.
  if (text.size() % 2 != 0) where.Fail("hex text of odd length");
  if (text.size() / 2 > capacity) {
    where.Fail(std::to_string(text.size() / 2) + " bytes, at most " + std::to_string(capacity) +
               " fit");
  }
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (std::size_t k = i; k < i + 2; ++k) {
      const char* p = std::strchr(kHexDigits, std::tolower(static_cast<unsigned char>(text[k])));
      // tolower of a NUL character is 0, and strchr then finds kHexDigits' terminator, so that
      // case is refused here along with non-hex characters.
      if (p == nullptr || *p == '\0') where.Fail(Quoted(text) + " is not hex");
      value = value * 16 + static_cast<int>(p - kHexDigits);
    }
    bytes += static_cast<char>(value);
  }
  return bytes;
}

// Copies an optional hex field into dest[0..capacity); zeros stay.
void GetHex(const TJson& j, const char* key, void* dest, std::size_t capacity,
            const TWhere& where) {
  // An absent key leaves dest untouched. A shorter text fills only a prefix of dest, and the rest
  // keeps what it held.
  const TJson* v = Find(j, key);
  if (v == nullptr) return;
  const std::string bytes = FromHex(*v, capacity, where.Field(key));
  std::memcpy(dest, bytes.data(), bytes.size());
}

// An all-zero field gets no key, which pairs with GetHex leaving an absent key's bytes as they
// were.
void PutHex(TJson& j, const char* key, const void* data, std::size_t n) {
  std::string hex = TrimmedHex(data, n);
  if (!hex.empty()) j[key] = std::move(hex);
}

// ---------------------------------------------------- fields of records

// A Boolean byte: "key": true/false, and "keyByte" when it is neither 0 nor 1.
void PutBool(TJson& j, const std::string& key, std::uint8_t byte) {
  // Byte 2 writes "key": true and "keyByte": 2; bytes 0 and 1 need only the Boolean.
  j[key] = byte != 0;
  if (byte > 1) j[key + "Byte"] = byte;
}

std::uint8_t GetBool(const TJson& j, const std::string& key, const TWhere& where) {
  const TJson& v = Need(j, key.c_str(), where);
  if (!v.is_boolean()) where.Field(key).Fail(where.Shown(v) + " is not true or false");
  const bool value = v.get<bool>();
  // A "keyByte" field must lie in 2..255 and may only come with true. Each byte thus has exactly
  // one JSON form, the one PutBool writes.
  if (const TJson* raw = Find(j, (key + "Byte").c_str())) {
    const int byte = IntValue(*raw, 2, 255, where.Field(key + "Byte"));
    if (!value) where.Field(key + "Byte").Fail("a non-zero byte with \"" + key + "\": false");
    return static_cast<std::uint8_t>(byte);
  }
  return value ? 1 : 0;
}

// A length-prefixed text: "key" in UTF-8 and "keyTail" for non-zero bytes
// after it; "keyBytes" (the whole field) when the bytes are no clean text
// of code page 936 or the length byte claims more than the field holds.
template <std::size_t Capacity>
void PutText(TJson& j, const std::string& key, const TShortString<Capacity>& s) {
  // gbk is the stored text, and utf8 is what is shown for it.
  const std::string_view gbk = s.Str();
  const std::string utf8 = GbkToUtf8(gbk);
  j[key] = utf8;
  // The readable form is kept only when the length fits the capacity and converting back gives the
  // same bytes. "keyTail" then holds the bytes from Chars[Length] to Chars[Capacity]; otherwise
  // the whole record, length byte included, goes to "keyBytes".
  if (s.Length <= Capacity && Utf8ToGbk(utf8) == gbk) {
    PutHex(j, (key + "Tail").c_str(), s.Chars + s.Length, Capacity - s.Length);
  } else {
    j[key + "Bytes"] = TrimmedHex(&s, sizeof s);
  }
}

template <std::size_t Capacity>
void GetText(const TJson& j, const std::string& key, TShortString<Capacity>& s,
             const TWhere& where) {
  const TJson& v = Need(j, key.c_str(), where);
  const std::string utf8 = GetString(v, where.Field(key));
  // Zeroed first, so bytes that the hex fields leave out or trim come back as zero.
  std::memset(&s, 0, sizeof s);
  // With raw bytes, the UTF-8 text is only checked against them. The two must agree, so that an
  // edit to one of them without the other is refused, not silently lost.
  if (const TJson* raw = Find(j, (key + "Bytes").c_str())) {
    const std::string bytes = FromHex(*raw, sizeof s, where.Field(key + "Bytes"));
    std::memcpy(&s, bytes.data(), bytes.size());
    if (GbkToUtf8(s.Str()) != utf8) {
      where.Field(key).Fail(Quoted(utf8) + " differs from \"" + key +
                            "Bytes\"; change one and remove the other");
    }
    // The tail is already part of the raw bytes, so both together are contradictory.
    if (Find(j, (key + "Tail").c_str()) != nullptr)
      where.Field(key + "Tail").Fail("not allowed with \"" + key + "Bytes\"");
    return;
  }
  // The converter may substitute characters GBK lacks, so the round trip back to UTF-8 is what
  // detects them.
  const std::string gbk = Utf8ToGbk(utf8);
  if (GbkToUtf8(gbk) != utf8) {
    where.Field(key).Fail(Quoted(utf8) + " holds characters code page 936 (GBK) cannot hold");
  }
  if (gbk.size() > Capacity) {
    where.Field(key).Fail(Quoted(utf8) + " takes " + std::to_string(gbk.size()) +
                          " GBK bytes, at most " + std::to_string(Capacity) + " fit");
  }
  // Assign stores the text and its length; the tail then fills the bytes after that length up to
  // Capacity.
  s.Assign(gbk);
  GetHex(j, (key + "Tail").c_str(), s.Chars + s.Length, Capacity - s.Length, where);
}

// Step flags shown as text: "X" where the flag is 1.
std::string FlagText(const std::uint8_t* flags, int steps, int beats, bool twoBars) {
  // A scratch track holds the flags so GroupedPatternText can format them. flags must point to
  // kMaxPatternSteps bytes, as every byte is copied.
  TPercussTrackType track{};
  std::memcpy(track.Play, flags, kMaxPatternSteps);
  return GroupedPatternText(track, steps, beats, twoBars);
}

// Only the first steps flags count; bytes beyond the pattern belong to the tail.
bool FlagsAreBits(const std::uint8_t* flags, int steps) {
  for (int s = 0; s < steps; ++s)
    if (flags[s] > 1) return false;
  return true;
}

// "X"/"x" plays, "-" rests; spaces and bar lines only group.
void ParseFlags(const std::string& text, int steps, std::uint8_t* flags, const TWhere& where) {
  int n = 0;
  for (char c : text) {
    if (c == ' ' || c == '|') continue;
    if (c != 'X' && c != 'x' && c != '-') {
      where.Fail(Quoted(text) + ": only X, - and spaces (and | between bars) are allowed");
    }
    // Characters past kMaxPatternSteps are still counted but not stored, so an overlong text ends
    // in the step-count message below, not in a write past the array.
    if (n < kMaxPatternSteps) flags[n] = (c == '-') ? 0 : 1;
    ++n;
  }
  // For a pattern of 8 steps, "X-x- X---" gives n = 8 and is taken, while "X-x-" gives n = 4 and
  // is refused.
  if (n != steps) {
    where.Fail(Quoted(text) + " has " + std::to_string(n) + " steps, the pattern has " +
               std::to_string(steps));
  }
}

// One flag array (Play or Stop) of a track.
void PutFlags(TJson& j, const char* textKey, const char* tailKey, const char* bytesKey,
              const std::uint8_t* flags, const TDrumStyleType& d, bool textAlways,
              const std::string& playText) {
  const int n = PatternStepCount(d);
  const std::string text = FlagText(flags, n, d.Beats, d.TwoBars != 0);
  // Flags other than 0 and 1 cannot be written as X and -, so every byte goes to the hex field.
  // The text is written next to it for reading, and the reader compares the two.
  if (!FlagsAreBits(flags, n)) {
    j[textKey] = text;
    j[bytesKey] = TrimmedHex(flags, kMaxPatternSteps);
    return;
  }
  // The stop pattern is left out when it equals the play pattern, and GetFlags then takes the
  // "steps" text in its place.
  if (textAlways || text != playText) j[textKey] = text;
  // Bytes past the pattern's n steps go to the tail, omitted when all zero.
  PutHex(j, tailKey, flags + n, kMaxPatternSteps - n);
}

void GetFlags(const TJson& j, const char* textKey, const char* tailKey, const char* bytesKey,
              std::uint8_t* flags, const TDrumStyleType& d, const TJson* fallbackText,
              const TWhere& where) {
  const int n = PatternStepCount(d);
  const TJson* textValue = Find(j, textKey);
  // fallbackText lets a missing "stop" reuse the "steps" text, the other half of PutFlags'
  // omission.
  if (textValue == nullptr) textValue = fallbackText;
  if (const TJson* raw = Find(j, bytesKey)) {
    const std::string bytes = FromHex(*raw, kMaxPatternSteps, where.Field(bytesKey));
    std::memcpy(flags, bytes.data(), bytes.size());
    if (Find(j, tailKey) != nullptr)
      where.Field(tailKey).Fail(std::string("not allowed with \"") + bytesKey + "\"");
    // With raw bytes, a text that is present, whether its own or the fallback, must read the same
    // as the bytes would be shown.
    if (textValue != nullptr && GetString(*textValue, where.Field(textKey)) !=
                                    FlagText(flags, n, d.Beats, d.TwoBars != 0)) {
      where.Field(textKey).Fail(std::string("differs from \"") + bytesKey +
                                "\"; change one and remove the other");
    }
    return;
  }
  // With no bytes field, a text is required: "steps" has no fallback, so a track without it is
  // refused.
  if (textValue == nullptr) where.Fail(std::string("missing field \"") + textKey + "\"");
  ParseFlags(GetString(*textValue, where.Field(textKey)), n, flags, where.Field(textKey));
  GetHex(j, tailKey, flags + n, kMaxPatternSteps - n, where);
}

TJson TrackToJson(const TPercussTrackType& t, const TDrumStyleType& d) {
  TJson j;
  PutBool(j, "enabled", t.Enabled);
  j["note"] = t.Note;
  // A negative note gets no drum name, since DrumNoteNames is indexed by the note.
  if (t.Note >= 0) j["drum"] = std::string(DrumNoteNames[static_cast<std::size_t>(t.Note)]);
  j["volume"] = t.Volume;
  // The play text is computed once so that PutFlags can compare the stop pattern with it.
  const std::string playText = FlagText(t.Play, PatternStepCount(d), d.Beats, d.TwoBars != 0);
  PutFlags(j, "steps", "stepsTail", "stepsBytes", t.Play, d, true, playText);
  PutFlags(j, "stop", "stopTail", "stopBytes", t.Stop, d, false, playText);
  return j;
}

void TrackFromJson(const TJson& j, TPercussTrackType& t, const TDrumStyleType& d,
                   const TWhere& where) {
  CheckObject(j, where,
              {"enabled", "enabledByte", "note", "drum", "volume", "steps", "stepsTail",
               "stepsBytes", "stop", "stopTail", "stopBytes"});
  t.Enabled = GetBool(j, "enabled", where);
  // The note is read before the drum name because the name is checked against it.
  t.Note = static_cast<std::int8_t>(GetInt(j, "note", 0, 127, where));
  // The drum name is optional, but if given it must match the note, so a changed note with a stale
  // name is refused.
  if (const TJson* drum = Find(j, "drum")) {
    const std::string name = GetString(*drum, where.Field("drum"));
    const std::string_view expected = DrumNoteNames[static_cast<std::size_t>(t.Note)];
    if (name != expected) {
      where.Field("drum").Fail(Quoted(name) + " is not note " + std::to_string(t.Note) + " (\"" +
                               std::string(expected) +
                               "\"); change the note and this name, or remove the name");
    }
  }
  t.Volume = static_cast<std::int8_t>(GetInt(j, "volume", 0, 9, where));
  // Steps are read before the stop flags, and "steps" serves as the stop text's fallback.
  GetFlags(j, "steps", "stepsTail", "stepsBytes", t.Play, d, nullptr, where);
  GetFlags(j, "stop", "stopTail", "stopBytes", t.Stop, d, Find(j, "steps"), where);
}

std::string TimeSignatureText(int beats) {
  const int item = TimeSignatureItemOfBeats(beats);
  // An item of 0 for beats other than 0 is taken as no match, and such beats are written as "N/4":
  // beats 5 gives "5/4".
  if (item != 0 || beats == 0) return kTimeSignatures[item];
  return std::to_string(beats) + "/4";  // refused by the builder
}

int BeatsOfTimeSignature(const TJson& j, const TWhere& where) {
  const TJson& v = Need(j, "timeSignature", where);
  const std::string text = GetString(v, where.Field("timeSignature"));
  // Only the exact texts in kTimeSignatures are accepted, and the beats come from the same index
  // of kTimeSignatureBeats.
  for (int i = 0; i < kTimeSignatureCount; ++i)
    if (text == kTimeSignatures[i]) return kTimeSignatureBeats[i];
  where.Field("timeSignature")
      .Fail(Quoted(text) + " is not a time signature (None, 2/4, 3/4 or 4/4)");
}

void DrumStyleFromJson(const TJson& j, TDrumStyleType& d, const TWhere& where,
                       std::initializer_list<const char*> extraKeys = {}) {
  // The key check is done here rather than by CheckObject because the allowed keys grow by
  // extraKeys, such as "slot" in a bank.
  std::set<std::string> keys{"name",    "nameTail",    "nameBytes", "timeSignature",
                             "twoBars", "twoBarsByte", "tracks"};
  keys.insert(extraKeys.begin(), extraKeys.end());
  if (!j.is_object()) where.Fail("expected an object, found " + where.Shown(j));
  for (auto it = j.begin(); it != j.end(); ++it)
    if (keys.count(it.key()) == 0) where.Fail("unknown field " + Quoted(it.key()));
  GetText(j, "name", d.Name, where);
  // Beats and TwoBars must be set before the tracks are read, since PatternStepCount and the bar
  // grouping in TrackFromJson use them.
  d.Beats = static_cast<std::int8_t>(BeatsOfTimeSignature(j, where));
  d.TwoBars = GetBool(j, "twoBars", where);
  const TJson& tracks = Need(j, "tracks", where);
  // Exactly kDrumTrackCount tracks are needed; each lands at its own index, and messages count
  // tracks from 1.
  if (!tracks.is_array() || tracks.size() != kDrumTrackCount) {
    where.Field("tracks").Fail("expected " + std::to_string(kDrumTrackCount) + " tracks");
  }
  for (int t = 0; t < kDrumTrackCount; ++t)
    TrackFromJson(tracks[static_cast<std::size_t>(t)], d.Tracks[t], d,
                  where.Then("track " + std::to_string(t + 1)));
}

// --------------------------------------------------- accompaniment parts

template <std::size_t N>
TJson StepCodes(const std::int8_t (&steps)[N]) {
  // Trailing zero codes are dropped, so an all-zero part gives an empty list; negative codes are
  // kept.
  std::size_t n = N;
  while (n > 0 && steps[n - 1] == 0) --n;
  TJson a = TJson::array();
  for (std::size_t i = 0; i < n; ++i) a.push_back(steps[i]);
  return a;
}

template <std::size_t N>
void GetStepCodes(const TJson& j, std::int8_t (&steps)[N], const TWhere& where) {
  // A shorter list fills only the first entries; the rest keep what the struct held.
  if (!j.is_array() || j.size() > N)
    where.Fail("expected a list of at most " + std::to_string(N) + " step codes");
  for (std::size_t i = 0; i < j.size(); ++i)
    steps[i] = static_cast<std::int8_t>(
        IntValue(j[i], -128, 127, where.Then("step " + std::to_string(i + 1))));
}

template <typename Part>
TJson PartHead(const Part& p) {
  TJson j;
  j["beats"] = p.Beats;
  PutBool(j, "twoBars", p.TwoBars);
  j["program"] = p.Program;
  return j;
}

template <typename Part>
void GetPartHead(const TJson& j, Part& p, const TWhere& where) {
  // beats is limited to 0..4 and program to 0..127.
  p.Beats = static_cast<std::int8_t>(GetInt(j, "beats", 0, 4, where));
  p.TwoBars = GetBool(j, "twoBars", where);
  p.Program = static_cast<std::uint8_t>(GetInt(j, "program", 0, 127, where));
}

TJson SectionToJson(const TAccompSectionType& s) {
  TJson j;
  PutBool(j, "twoBars", s.TwoBars);
  j["percussion"] = DrumStyleToJson(s.Percuss);
  j["percussionVolume"] = s.PercussVolume;
  TJson chord = PartHead(s.Chord);
  // The reserved byte is written only when it is non-zero, and on reading its absence leaves the
  // byte unchanged.
  if (s.Chord.Reserved != 0) chord["reserved"] = s.Chord.Reserved;
  chord["steps"] = StepCodes(s.Chord.Steps);
  j["chord"] = chord;
  j["chordVolume"] = s.ChordVolume;
  TJson arpeggio = PartHead(s.Arpeggio);
  // The arpeggio has two voices, written as a list of two step lists.
  arpeggio["steps"] =
      TJson::array({StepCodes(s.Arpeggio.Steps[0]), StepCodes(s.Arpeggio.Steps[1])});
  j["arpeggio"] = arpeggio;
  j["arpeggioVolume"] = s.ArpeggioVolume;
  TJson bass = PartHead(s.Bass);
  bass["steps"] = StepCodes(s.Bass.Steps);
  j["bass"] = bass;
  j["bassVolume"] = s.BassVolume;
  return j;
}

void SectionFromJson(const TJson& j, TAccompSectionType& s, const TWhere& where) {
  CheckObject(j, where,
              {"twoBars", "twoBarsByte", "percussion", "percussionVolume", "chord", "chordVolume",
               "arpeggio", "arpeggioVolume", "bass", "bassVolume"});
  s.TwoBars = GetBool(j, "twoBars", where);
  // The percussion is read as a drum style of its own, with no extra keys allowed and messages
  // under "percussion".
  DrumStyleFromJson(Need(j, "percussion", where), s.Percuss, where.Then("percussion"));
  s.PercussVolume = static_cast<std::int8_t>(GetInt(j, "percussionVolume", 0, 9, where));

  const TWhere chordWhere = where.Then("chord");
  const TJson& chord = Need(j, "chord", where);
  CheckObject(chord, chordWhere,
              {"beats", "twoBars", "twoBarsByte", "program", "reserved", "steps"});
  GetPartHead(chord, s.Chord, chordWhere);
  if (Find(chord, "reserved") != nullptr)
    s.Chord.Reserved = static_cast<std::uint8_t>(GetInt(chord, "reserved", 0, 255, chordWhere));
  GetStepCodes(Need(chord, "steps", chordWhere), s.Chord.Steps, chordWhere.Field("steps"));
  s.ChordVolume = static_cast<std::int8_t>(GetInt(j, "chordVolume", 0, 9, where));

  const TWhere arpeggioWhere = where.Then("arpeggio");
  const TJson& arpeggio = Need(j, "arpeggio", where);
  CheckObject(arpeggio, arpeggioWhere, {"beats", "twoBars", "twoBarsByte", "program", "steps"});
  GetPartHead(arpeggio, s.Arpeggio, arpeggioWhere);
  const TJson& voices = Need(arpeggio, "steps", arpeggioWhere);
  // Exactly kArpeggioVoiceCount lists are required, and the message says "two".
  if (!voices.is_array() || voices.size() != kArpeggioVoiceCount)
    arpeggioWhere.Field("steps").Fail("expected two lists of step codes");
  for (int v = 0; v < kArpeggioVoiceCount; ++v)
    GetStepCodes(voices[static_cast<std::size_t>(v)], s.Arpeggio.Steps[v],
                 arpeggioWhere.Field("steps").Then("voice " + std::to_string(v + 1)));
  s.ArpeggioVolume = static_cast<std::int8_t>(GetInt(j, "arpeggioVolume", 0, 9, where));

  const TWhere bassWhere = where.Then("bass");
  const TJson& bass = Need(j, "bass", where);
  CheckObject(bass, bassWhere, {"beats", "twoBars", "twoBarsByte", "program", "steps"});
  GetPartHead(bass, s.Bass, bassWhere);
  GetStepCodes(Need(bass, "steps", bassWhere), s.Bass.Steps, bassWhere.Field("steps"));
  s.BassVolume = static_cast<std::int8_t>(GetInt(j, "bassVolume", 0, 9, where));
}

// The order matches SectionOf: index 0 is Main, 1 FillIn1, 2 FillIn2.
const char* const kSectionKeys[] = {"main", "fillIn1", "fillIn2"};

TAccompSectionType& SectionOf(TAccompStyleType& style, int i) {
  return i == 0 ? style.Main : i == 1 ? style.FillIn1 : style.FillIn2;
}

TJson AccompStyleToJson(const TAccompStyleType& style, int slot) {
  TJson j;
  // Slots count from 1 in JSON, from 0 in code.
  j["slot"] = slot + 1;
  PutText(j, "name", style.Name);
  j["defaultTempo"] = style.DefaultTempo;
  j["beatsPerBar"] = style.BeatsPerBar;
  // A copy is taken because SectionOf takes a non-const style.
  TAccompStyleType copy = style;
  for (int i = 0; i < 3; ++i) {
    const TAccompSectionType& s = SectionOf(copy, i);
    // A section of nothing but zero bytes (the presets' fill-ins) is left out.
    if (!AllZero(&s, sizeof s)) j[kSectionKeys[i]] = SectionToJson(s);
  }
  return j;
}

void AccompStyleFromJson(const TJson& j, TAccompStyleType& style, const TWhere& where) {
  CheckObject(j, where,
              {"slot", "name", "nameTail", "nameBytes", "defaultTempo", "beatsPerBar", "main",
               "fillIn1", "fillIn2"});
  GetText(j, "name", style.Name, where);
  style.DefaultTempo = static_cast<std::uint8_t>(GetInt(j, "defaultTempo", 0, 255, where));
  style.BeatsPerBar = static_cast<std::int8_t>(GetInt(j, "beatsPerBar", 0, 4, where));
  // A missing section leaves the struct's section as it was, matching the writer's omission of
  // all-zero sections.
  for (int i = 0; i < 3; ++i) {
    if (const TJson* s = Find(j, kSectionKeys[i]))
      SectionFromJson(*s, SectionOf(style, i), where.Then(kSectionKeys[i]));
  }
}

// The slot field is optional; when present it must be the integer k + 1, so styles reordered in
// the list are refused, not silently renumbered.
void CheckSlot(const TJson& j, int k, const TWhere& where) {
  if (const TJson* slot = Find(j, "slot")) {
    if (!slot->is_number_integer() || slot->get<std::int64_t>() != k + 1)
      where.Field("slot").Fail(where.Shown(*slot) + " found where slot " + std::to_string(k + 1) +
                               " belongs");
  }
}

}  // namespace

std::string GroupedPatternText(const TPercussTrackType& track, int steps, int beats, bool twoBars) {
  // The replacement below turns one character into three, so the text grows by two.
  std::string text = StepsToPatternText(track, steps);
  // The second bar starts after `beats` beat groups of five characters.
  if (twoBars && beats > 0) {
    // With beats 4, at is 20 and the character at 19, the space before the second bar, becomes " |
    // ". A text of 20 characters or fewer has no second bar and stays unchanged.
    const std::size_t at = static_cast<std::size_t>(beats) * 5;
    if (at < text.size()) text.replace(at - 1, 1, " | ");
  }
  return text;
}

TJson DrumStyleToJson(const TDrumStyleType& d) {
  TJson j;
  PutText(j, "name", d.Name);
  j["timeSignature"] = TimeSignatureText(d.Beats);
  PutBool(j, "twoBars", d.TwoBars);
  TJson tracks = TJson::array();
  for (const TPercussTrackType& t : d.Tracks) tracks.push_back(TrackToJson(t, d));
  j["tracks"] = tracks;
  return j;
}

TJson BankToJson(const TBankFile& bank) {
  TJson j;
  // The format name written here is the one BankFromJson matches to choose a reader.
  j["format"] = BankKindName(bank.Kind);
  if (bank.Kind == TBankKind::DrumStyles) {
    PutText(j, "header", bank.Drum->FileHeader);
    TJson styles = TJson::array();
    for (int k = 0; k < kDrumStyleCount; ++k) {
      TJson slot;
      // "slot" is put first and the style's fields are copied in after it, so each entry reads as
      // one object.
      slot["slot"] = k + 1;
      const TJson style = DrumStyleToJson(bank.Drum->DrumStyles[k]);
      for (auto it = style.begin(); it != style.end(); ++it) slot[it.key()] = it.value();
      styles.push_back(slot);
    }
    j["drumStyles"] = styles;
    return j;
  }
  const TAccompStyleFileType& file = *bank.Accomp;
  // The accompaniment header is raw bytes written as hex, not a text field as in the drum bank.
  PutHex(j, "header", file.Header, sizeof file.Header);
  TJson groupHeaders = TJson::array();
  bool anyGroupHeader = false;
  for (const TAccompStyleGroupType& g : file.Groups) {
    groupHeaders.push_back(TrimmedHex(g.GroupHeader, sizeof g.GroupHeader));
    anyGroupHeader = anyGroupHeader || !AllZero(g.GroupHeader, sizeof g.GroupHeader);
  }
  // The group headers are written only when at least one is non-zero, and then all of them are, so
  // positions stay fixed.
  if (anyGroupHeader) j["groupHeaders"] = groupHeaders;
  TJson styles = TJson::array();
  // Styles are flattened across groups: k / kStylesPerGroup picks the group and k %
  // kStylesPerGroup the style within it.
  for (int k = 0; k < kLibraryStyleCount; ++k)
    styles.push_back(
        AccompStyleToJson(file.Groups[k / kStylesPerGroup].Styles[k % kStylesPerGroup], k));
  j["styles"] = styles;
  return j;
}

TBankFile BankFromJson(const TJson& j, const TJsonNumberTexts* numberTexts) {
  // With numberTexts, messages quote numbers as the input wrote them.
  const TWhere top(numberTexts);
  if (!j.is_object()) top.Fail("expected an object, found " + top.Shown(j));
  const std::string format = GetString(Need(j, "format", top), top.Field("format"));
  if (format == BankKindName(TBankKind::DrumStyles)) {
    CheckObject(j, top, {"format", "header", "headerTail", "headerBytes", "drumStyles"});
    // Reading starts from an empty bank, so anything the JSON omits keeps the value EmptyBank gave
    // it.
    TBankFile bank = EmptyBank(TBankKind::DrumStyles);
    GetText(j, "header", bank.Drum->FileHeader, top);
    const TJson& styles = Need(j, "drumStyles", top);
    if (!styles.is_array() || styles.size() != kDrumStyleCount)
      top.Field("drumStyles").Fail("expected " + std::to_string(kDrumStyleCount) + " drum styles");
    for (int k = 0; k < kDrumStyleCount; ++k) {
      const TWhere where = top.Then("slot " + std::to_string(k + 1));
      const TJson& s = styles[static_cast<std::size_t>(k)];
      // "slot" is added to the allowed keys here and checked after the style has been read.
      DrumStyleFromJson(s, bank.Drum->DrumStyles[k], where, {"slot"});
      CheckSlot(s, k, where);
    }
    return bank;
  }
  if (format == BankKindName(TBankKind::AccompStyles)) {
    CheckObject(j, top, {"format", "header", "groupHeaders", "styles"});
    TBankFile bank = EmptyBank(TBankKind::AccompStyles);
    TAccompStyleFileType& file = *bank.Accomp;
    GetHex(j, "header", file.Header, sizeof file.Header, top);
    if (const TJson* headers = Find(j, "groupHeaders")) {
      // When given, the group headers must be exactly one hex text per group, each at most the
      // header's size.
      if (!headers->is_array() || headers->size() != kStyleGroupCount)
        top.Field("groupHeaders")
            .Fail("expected " + std::to_string(kStyleGroupCount) + " hex texts");
      for (int g = 0; g < kStyleGroupCount; ++g) {
        const std::string bytes =
            FromHex((*headers)[static_cast<std::size_t>(g)], sizeof file.Groups[g].GroupHeader,
                    top.Field("groupHeaders").Then("group " + std::to_string(g + 1)));
        std::memcpy(file.Groups[g].GroupHeader, bytes.data(), bytes.size());
      }
    }
    const TJson& styles = Need(j, "styles", top);
    if (!styles.is_array() || styles.size() != kLibraryStyleCount)
      top.Field("styles").Fail("expected " + std::to_string(kLibraryStyleCount) + " styles");
    for (int k = 0; k < kLibraryStyleCount; ++k) {
      const TWhere where = top.Then("slot " + std::to_string(k + 1));
      const TJson& s = styles[static_cast<std::size_t>(k)];
      AccompStyleFromJson(s, file.Groups[k / kStylesPerGroup].Styles[k % kStylesPerGroup], where);
      CheckSlot(s, k, where);
    }
    return bank;
  }
  // Fail never returns, so no bank is returned after this line.
  top.Field("format").Fail(Quoted(format) +
                           " is neither \"DrumStyles.cfg\" nor \"AccompStyles.cfg\"");
}

namespace {

// The input as the lexer reads it, one character at a time, with where it
// has got to: a number's own text is found behind that point.
class TTrackedInput {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Each increment stores the new position in *furthest, which lets the reader find the text of a
  // number the lexer has just read.
  TTrackedInput(const char* at, const char** furthest) : FAt(at), FFurthest(furthest) {}
  reference operator*() const { return *FAt; }
  TTrackedInput& operator++() {
    *FFurthest = ++FAt;
    return *this;
  }
  TTrackedInput operator++(int) {
    TTrackedInput before = *this;
    ++*this;
    return before;
  }
  // Only positions are compared; the end iterator shares the furthest pointer but never moves.
  bool operator==(const TTrackedInput& other) const { return FAt == other.FAt; }
  bool operator!=(const TTrackedInput& other) const { return FAt != other.FAt; }

 private:
  const char* FAt;
  const char** FFurthest;
};

// Builds the document as nlohmann's own reader does, and refuses what that
// one lets through: a key twice in one object (the last would win
// silently), and nesting past kMaxBankJsonDepth, seen as a container opens.
class TBankJsonReader {
 public:
  using number_integer_t = TJson::number_integer_t;
  using number_unsigned_t = TJson::number_unsigned_t;
  using number_float_t = TJson::number_float_t;
  using string_t = TJson::string_t;
  using binary_t = TJson::binary_t;

  // The callbacks follow nlohmann's SAX interface. Returning true goes on parsing, and errors are
  // thrown, not returned, so they carry this file's messages.
  TBankJsonReader(std::string_view text, const char** furthest)
      : FText(text), FFurthest(furthest) {}

  bool null() { return Put(nullptr); }
  bool boolean(bool value) { return Put(value); }
  // nlohmann reports non-negative integers through number_unsigned, so a zero arriving here can
  // only have been written "-0". It is the one signed integer whose text is not its printed value.
  bool number_integer(number_integer_t value) {
    // A JSON integer prints as written, but for "-0".
    if (value == 0 && LastNumberText() == "-0") Texts.emplace_back(Numbers, "-0");
    // Every number, of whatever type, takes the next index, and MapNumberTexts counts numbers in
    // the same order.
    ++Numbers;
    return Put(value);
  }
  bool number_unsigned(number_unsigned_t value) {
    ++Numbers;
    return Put(value);
  }
  bool number_float(number_float_t value, const string_t& text) {
    // Floats arrive with their own text, which is kept because printing the value back may differ
    // from what was written.
    Texts.emplace_back(Numbers++, text);
    return Put(value);
  }
  bool string(string_t& value) { return Put(std::move(value)); }
  bool binary(binary_t&) { return false; }  // not in JSON text
  bool start_object(std::size_t) { return Open(TJson::object()); }
  bool start_array(std::size_t) { return Open(TJson::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(string_t& key) {
    TFrame& frame = FStack.back();
    // A repeated key is refused at once, with the path of the object holding it.
    if (!frame.Keys.insert(key).second) {
      throw TJsonFormError((frame.Path.empty() ? "" : frame.Path + ": ") + "duplicate key \"" +
                           ShownText(key) + "\"");
    }
    // The key is held until Put appends its value.
    frame.Key = std::move(key);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // The message quotes the token it stopped at, which can be the whole
    // input: its start is enough.
    throw TJsonFormError("not JSON: " + ShownText(e.what(), 2 * kShownTextMax + 60));
  }

  TJson Root;
  // The count of numbers read so far, which gives each number its index.
  std::size_t Numbers = 0;  // seen so far
  // The pairs are appended in reading order, so their indices rise.
  std::vector<std::pair<std::size_t, std::string>> Texts;  // by the number's index

 private:
  struct TFrame {
    TJson* Node;
    std::string Path;  // "drumStyles[3].tracks", "" for the document
    std::unordered_set<std::string> Keys;
    std::string Key;  // of the value to come
  };

  // The number the lexer has just read ends one character (its lookahead)
  // before where it got to, or at the end of the text.
  std::string_view LastNumberText() const {
    const auto isNumberChar = [](char c) {
      return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    };
    // The lexer has read one lookahead character past the number. If that character is no number
    // character it is stepped back over; at the end of the text there is none to skip. In "[-0]",
    // furthest is 4, FText[3] is ']', end becomes 3 and the text found is "-0".
    std::size_t end = static_cast<std::size_t>(*FFurthest - FText.data());
    if (end > 0 && !isNumberChar(FText[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && isNumberChar(FText[start - 1])) --start;
    return FText.substr(start, end - start);
  }

  std::string ChildPath() const {
    if (FStack.empty()) return {};
    const TFrame& frame = FStack.back();
    // In an array, the child's index is the array's current size, because the child is about to be
    // appended there.
    if (frame.Node->is_array())
      return frame.Path + "[" + std::to_string(frame.Node->size()) + "]";
    return frame.Path.empty() ? ShownText(frame.Key) : frame.Path + "." + ShownText(frame.Key);
  }

  template <typename Value>
  TJson* Put(Value&& value) {
    // With no open container, the value is the whole document.
    if (FStack.empty()) {
      Root = std::forward<Value>(value);
      return &Root;
    }
    TJson& node = *FStack.back().Node;
    if (node.is_array()) {
      node.get_ref<TJson::array_t&>().emplace_back(std::forward<Value>(value));
      // The pointer stays valid while the child is open: parsing is depth-first, so nothing more
      // is appended to this array until the child closes.
      return &node.get_ref<TJson::array_t&>().back();
    }
    // The key is new (key() saw to it): appended without the map's own
    // search, which would make a large object cost its size squared.
    auto& pairs = static_cast<std::vector<std::pair<const std::string, TJson>>&>(
        node.get_ref<TJson::object_t&>());
    pairs.emplace_back(std::move(FStack.back().Key), std::forward<Value>(value));
    return &pairs.back().second;
  }

  bool Open(TJson container) {
    // FStack.size() is the number of containers open, so at kMaxBankJsonDepth open ones a further
    // container is refused before it is built.
    if (FStack.size() >= static_cast<std::size_t>(kMaxBankJsonDepth)) {
      throw TJsonFormError("not JSON of a bank: nested deeper than " +
                           std::to_string(kMaxBankJsonDepth) + " levels");
    }
    // The path is taken before Put, which appends to the parent, changing its size, and moves the
    // pending key away.
    std::string path = ChildPath();
    TJson* node = Put(std::move(container));
    FStack.push_back(TFrame{node, std::move(path), {}, {}});
    return true;
  }

  bool Close() {
    // The parser pairs each end with its start, so a frame is open here.
    FStack.pop_back();
    return true;
  }

  std::string_view FText;
  const char** FFurthest;
  std::vector<TFrame> FStack;
};

// Pairs the numbers' texts with their nodes, in the order they were read.
void MapNumberTexts(const TJson& j, std::size_t& index,
                    std::vector<std::pair<std::size_t, std::string>>::const_iterator& next,
                    const std::vector<std::pair<std::size_t, std::string>>& texts,
                    TJsonNumberTexts& out) {
  // Once every recorded text has been placed, the rest of the document is skipped.
  if (next == texts.end()) return;
  if (j.is_structured()) {
    // Children are walked in stored order. Arrays and objects both keep input order, so numbers
    // are met in the order the reader counted them.
    for (const TJson& child : j) MapNumberTexts(child, index, next, texts, out);
    return;
  }
  if (!j.is_number()) return;
  // The node's address becomes the key, which is why the map is only good for this document while
  // it stays in place.
  if (next->first == index) out.emplace(&j, (next++)->second);
  ++index;
}

}  // namespace

TJson ParseBankJson(std::istream& in, TJsonNumberTexts* numberTexts) {
  std::string text;
  char buffer[1 << 16];
  // The input is read in 64 KiB pieces; the last piece counts through gcount even when read()
  // fails at the end.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // The limit is checked after each piece, so at most one piece past the limit is held before
    // the refusal.
    if (text.size() > kMaxBankJsonBytes) {
      // The limit is shown in megabytes, shifted down by 20 bits.
      throw TJsonFormError("not JSON of a bank: larger than " +
                           std::to_string(kMaxBankJsonBytes >> 20) + " MB");
    }
  }
  // Starts at the start of the text, so a number at the very beginning is found correctly.
  const char* furthest = text.data();
  TBankJsonReader reader(text, &furthest);
  try {
    TJson::sax_parse(TTrackedInput(text.data(), &furthest),
                     TTrackedInput(text.data() + text.size(), &furthest), &reader);
  } catch (const TJson::exception& e) {
    // A number past any that JSON's reader holds.
    throw TJsonFormError("not JSON: " + ShownText(e.what(), 2 * kShownTextMax + 60));
  }
  if (numberTexts != nullptr && !reader.Texts.empty()) {
    // The document's own node moves with the return; nodes within it stay.
    std::size_t index = 0;
    auto next = reader.Texts.cbegin();
    // A document that is only a number is skipped: its node moves on return, so its address would
    // not stay valid.
    if (reader.Root.is_structured())
      MapNumberTexts(reader.Root, index, next, reader.Texts, *numberTexts);
  }
  return std::move(reader.Root);
}
