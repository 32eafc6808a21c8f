#include "synth/WavFile.h"

namespace {

// WAVE is little-endian whatever the machine.
void PutLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string WavFileBytes(const std::vector<std::int16_t>& interleaved, int channels,
                         int sampleRate) {
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(interleaved.size() * 2);
  const std::uint32_t blockAlign = static_cast<std::uint32_t>(channels) * 2;
  std::string out;
  out.reserve(44 + dataBytes);
  out += "RIFF";
  PutLe(out, 36 + dataBytes, 4);
  out += "WAVEfmt ";
  PutLe(out, 16, 4);
  PutLe(out, 1, 2);  // PCM
  PutLe(out, static_cast<std::uint32_t>(channels), 2);
  PutLe(out, static_cast<std::uint32_t>(sampleRate), 4);
  PutLe(out, static_cast<std::uint32_t>(sampleRate) * blockAlign, 4);
  PutLe(out, blockAlign, 2);
  PutLe(out, 16, 2);
  out += "data";
  PutLe(out, dataBytes, 4);
  for (std::int16_t sample : interleaved) PutLe(out, static_cast<std::uint16_t>(sample), 2);
  return out;
}
