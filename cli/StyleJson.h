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

// Parses a bank's JSON form; throws TJsonFormError when the text is not JSON
// or is nested deeper than kMaxBankJsonDepth.
TJson ParseBankJson(std::istream& in);

TJson BankToJson(const TBankFile& bank);
// Validates every field; throws TJsonFormError on the first fault.
TBankFile BankFromJson(const TJson& json);

// The JSON form of one drum style (also a slot of the DrumStyles kind).
TJson DrumStyleToJson(const TDrumStyleType& d);

// "X--- X--- | X--- X---": the steps shown "X" where Play == 1, beats
// grouped by spaces and bars of a two-bar pattern by " | ".
std::string GroupedPatternText(const TPercussTrackType& track, int steps, int beats, bool twoBars);
