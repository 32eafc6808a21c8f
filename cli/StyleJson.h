#pragma once
// The readable JSON form of a style bank file: names in UTF-8, percussion
// tracks as "X---" texts, numbers as numbers. Bytes that no reader uses
// (after a name's text, beyond a pattern's steps, headers) appear in compact
// hex fields only when they are not zero, so that building the JSON of a
// file gives that file back byte for byte.

#include <nlohmann/json.hpp>
#include <istream>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "cli/BankFile.h"

using TJson = nlohmann::ordered_json;

// A JSON form that cannot be built: what() names the slot and the field.
class TJsonFormError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A bank's JSON form is at most a few levels deep; a document nested deeper
// is refused while it is parsed.
inline constexpr int kMaxBankJsonDepth = 16;
// The JSON form of the largest bank (an AccompStyles.cfg with every byte
// set) takes a few megabytes; a document past this is refused unread.
inline constexpr std::size_t kMaxBankJsonBytes = 32u << 20;

// Numbers as the input wrote them where that differs from how the parsed
// value prints ("-0", "1e3", "2.50"), by node, for messages.
using TJsonNumberTexts = std::unordered_map<const TJson*, std::string>;

// Parses a bank's JSON form; throws TJsonFormError when the text is not JSON,
// is larger than kMaxBankJsonBytes, is nested deeper than kMaxBankJsonDepth,
// or holds a key twice in one object (named with its path, as
// drumStyles[3].tracks[2], counted from 0). numberTexts, when given, gets
// the numbers' own texts.
TJson ParseBankJson(std::istream& in, TJsonNumberTexts* numberTexts = nullptr);

TJson BankToJson(const TBankFile& bank);
// Validates every field; throws TJsonFormError on the first fault. A number
// refused is quoted from numberTexts when it is there.
TBankFile BankFromJson(const TJson& json, const TJsonNumberTexts* numberTexts = nullptr);

// The JSON form of one drum style (also a slot of the DrumStyles kind).
TJson DrumStyleToJson(const TDrumStyleType& d);

// "X--- X--- | X--- X---": the steps shown "X" where Play == 1, beats
// grouped by spaces and bars of a two-bar pattern by " | ".
std::string GroupedPatternText(const TPercussTrackType& track, int steps, int beats, bool twoBars);
