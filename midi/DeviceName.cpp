#include "midi/DeviceName.h"

namespace {

bool IsUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string CutUtf8(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  std::size_t end = maxBytes;
  // Step back over the continuation bytes of a character the cut would split;
  // at most three, so a broken sequence still yields a cut.
  for (int i = 0; i < 3 && end > 0 && IsUtf8Continuation(text[end]); ++i) --end;
  if (IsUtf8Continuation(text[end])) end = maxBytes;
  return std::string(text.substr(0, end));
}
