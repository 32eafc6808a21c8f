#pragma once
// Text conversion between UTF-8 (what the UI shows) and code page 936 (what
// the style records and both data files hold).

#include <cstddef>
#include <string>
#include <string_view>

// A byte that opens a double-byte character of code page 936.
constexpr bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Length of the longest prefix of gbk that fits in maxBytes without cutting a
// double-byte character in half. A lead byte at the very end of the text (a
// malformed tail) counts as a character of its own.
constexpr std::size_t GbkFitLength(std::string_view gbk, std::size_t maxBytes) {
  std::size_t i = 0;
  while (i < gbk.size()) {
    const std::size_t width =
        (IsGbkLeadByte(static_cast<unsigned char>(gbk[i])) && i + 1 < gbk.size()) ? 2 : 1;
    if (i + width > maxBytes) break;
    i += width;
  }
  return i;
}

// gbk cut to at most maxBytes, on a character boundary.
inline std::string_view CutGbkText(std::string_view gbk, std::size_t maxBytes) {
  return gbk.substr(0, GbkFitLength(gbk, maxBytes));
}

// UTF-8 to code page 936. A character the code page cannot hold, and a byte
// that is not valid UTF-8, becomes "?".
std::string Utf8ToGbk(std::string_view utf8);

// Code page 936 to UTF-8. A byte sequence that is not valid code page 936
// (record bytes may be anything) becomes "?" per offending byte.
std::string GbkToUtf8(std::string_view gbk);
