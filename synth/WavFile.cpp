/*
 * Builds the bytes of a 16-bit PCM WAVE file. WavFileHeader writes the fixed 44-byte header from
 * the frame count, AppendWavSamples appends samples little-endian, and WavFileBytes joins the two
 * for a whole buffer.
 */
#include "synth/WavFile.h"

namespace {

// WAVE is little-endian whatever the machine.
void PutLe(std::string& out, std::uint32_t value, int bytes) {
  // Lowest byte first: 16 written in 4 bytes gives 0x10, 0, 0, 0.
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string WavFileHeader(std::uint64_t frames, int channels, int sampleRate) {
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(WavDataBytes(frames, channels));
  // Bytes per frame: 2 channels of 16-bit samples make 4.
  const std::uint32_t blockAlign = static_cast<std::uint32_t>(channels) * 2;
  std::string out;
  out += "RIFF";
  // The RIFF size counts from "WAVE" on: 4 + 8 + 16 of format + 8 of data header = 36, plus the
  // data.
  PutLe(out, 36 + dataBytes, 4);
  out += "WAVEfmt ";
  PutLe(out, 16, 4);
  PutLe(out, 1, 2);  // PCM
  PutLe(out, static_cast<std::uint32_t>(channels), 2);
  PutLe(out, static_cast<std::uint32_t>(sampleRate), 4);
  // Byte rate: 64000 Hz at 4 bytes a frame is 256000.
  PutLe(out, static_cast<std::uint32_t>(sampleRate) * blockAlign, 4);
  PutLe(out, blockAlign, 2);
  PutLe(out, 16, 2);
  out += "data";
  PutLe(out, dataBytes, 4);
  return out;
}

void AppendWavSamples(std::string& out, const std::int16_t* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) PutLe(out, static_cast<std::uint16_t>(samples[i]), 2);
}

std::string WavFileBytes(const std::vector<std::int16_t>& interleaved, int channels,
                         int sampleRate) {
  // Zero or fewer channels count as 0 frames.
  const std::uint64_t frames = channels > 0 ? interleaved.size() / static_cast<std::size_t>(channels) : 0;
  std::string out = WavFileHeader(frames, channels, sampleRate);
  out.reserve(out.size() + interleaved.size() * 2);
  AppendWavSamples(out, interleaved.data(), interleaved.size());
  return out;
}
