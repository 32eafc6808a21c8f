#include "styles/Gbk.h"

#include <iconv.h>

#include <cerrno>

namespace {

// Length of the UTF-8 sequence that starts with c, 1 for a stray byte; iconv
// has already said it is invalid or unmappable, so we only need to step over
// it.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (at + n > text.size()) return 1;
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// The width of the code page 936 character that iconv could not convert: a
// bad pair is dropped whole only when it looks like a pair, so one bad byte
// never swallows the ASCII character after it.
std::size_t GbkSequenceLength(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (IsGbkLeadByte(c) && at + 1 < text.size()) {
    const auto t = static_cast<unsigned char>(text[at + 1]);
    if (t >= 0x40 && t != 0x7F && t != 0xFF) return 2;
  }
  return 1;
}

// Converts text from one charset to another, replacing every sequence that
// cannot be converted with "?". The converter is opened per call: texts are
// short, conversions are rare (the UI, the presets) and an iconv_t must not
// be shared between threads.
std::string Convert(const char* to, const char* from, std::string_view text,
                    std::size_t (*sequenceLength)(std::string_view, std::size_t)) {
  std::string out;
  if (text.empty()) return out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // No converter at all: keep ASCII, which both charsets share.
    for (unsigned char c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }
  out.resize(text.size() * 2 + 8);
  std::size_t at = 0;    // next input byte
  std::size_t used = 0;  // output bytes written
  while (at < text.size()) {
    char* in = const_cast<char*>(text.data() + at);
    std::size_t inLeft = text.size() - at;
    char* outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    const std::size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    const int err = errno;
    at = text.size() - inLeft;
    used = out.size() - outLeft;
    if (r != static_cast<std::size_t>(-1)) break;
    if (err == E2BIG) {
      out.resize(out.size() * 2);
    } else {
      // EILSEQ: unmappable or invalid here; EINVAL: the text ends inside a
      // character, which then counts as one bad character.
      if (out.size() - used < 1) out.resize(out.size() * 2);
      out[used++] = '?';
      at = err == EINVAL ? text.size() : at + sequenceLength(text, at);
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  out.resize(used);
  return out;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
  return Convert("CP936", "UTF-8", utf8, Utf8SequenceLength);
}

std::string GbkToUtf8(std::string_view gbk) {
  return Convert("UTF-8", "CP936", gbk, GbkSequenceLength);
}
