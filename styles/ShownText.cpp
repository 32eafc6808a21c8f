#include "styles/ShownText.h"

#include <algorithm>
#include <vector>

namespace {

// Length of the valid UTF-8 character at text[i], 0 when none starts there.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

void AppendEscaped(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// The escaped text in pieces that a cut never splits: one character, or
// the escapes of one.
std::vector<std::string> Pieces(std::string_view text) {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = Utf8Length(text, i);
    std::string piece;
    // C1 controls are two bytes in UTF-8, C2 80 to C2 9F.
    const bool control = lead < 0x20 || lead == 0x7F ||
                         (n == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    if (n == 0) {
      AppendEscaped(piece, lead);
      i += 1;
    } else if (control) {
      for (std::size_t k = 0; k < n; ++k) AppendEscaped(piece, static_cast<unsigned char>(text[i + k]));
      i += n;
    } else {
      piece.assign(text.substr(i, n));
      i += n;
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace

std::string EscapedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const std::string& piece : Pieces(text)) out += piece;
  return out;
}

std::string ShownText(std::string_view text, std::size_t maxBytes, TCut cut) {
  // A text far longer than any line is cut before it is looked at: only
  // what can be shown is split into pieces.
  const std::size_t look = maxBytes + 4;
  std::string_view head = text, tail;
  if (text.size() > 2 * look) {
    head = text.substr(0, look);
    tail = text.substr(text.size() - look);
    // Not from the middle of a character.
    for (int k = 0; k < 3 && !tail.empty() && (static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80; ++k)
      tail.remove_prefix(1);
  }
  std::vector<std::string> pieces = Pieces(head);
  std::vector<std::string> tailPieces = Pieces(tail);
  pieces.insert(pieces.end(), tailPieces.begin(), tailPieces.end());
  std::size_t total = 0;
  for (const std::string& p : pieces) total += p.size();
  if (tail.empty() && total <= maxBytes) {
    std::string out;
    for (const std::string& p : pieces) out += p;
    return out;
  }
  std::string front, back;
  const std::size_t frontMax = cut == TCut::End ? maxBytes : maxBytes / 2;
  const std::size_t backMax = maxBytes - frontMax;
  std::size_t f = 0;
  while (f < pieces.size() && front.size() + pieces[f].size() <= frontMax) front += pieces[f++];
  std::size_t b = pieces.size();
  std::vector<std::string_view> backPieces;
  std::size_t backSize = 0;
  if (cut == TCut::Middle) {
    // The end of a split text comes from its tail alone.
    const std::size_t firstWhole = tail.empty() ? f : pieces.size() - tailPieces.size();
    while (b > std::max(f, firstWhole) && backSize + pieces[b - 1].size() <= backMax) {
      backSize += pieces[b - 1].size();
      --b;
    }
    for (std::size_t k = b; k < pieces.size(); ++k) back += pieces[k];
  }
  return front + "…" + back;
}
