#pragma once
// The bytes of a RIFF WAVE file of 16-bit PCM audio.

#include <cstdint>
#include <string>
#include <vector>

// The most audio data a WAV file can describe: its RIFF size field, the
// data's size plus the 36 header bytes after it, is 32 bits.
inline constexpr std::uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 36;

// Bytes of audio data of frames frames of channels 16-bit samples.
inline constexpr std::uint64_t WavDataBytes(std::uint64_t frames, int channels) {
  return frames * static_cast<std::uint64_t>(channels) * 2;
}

// The 44-byte header of a file of frames frames, which must fit
// (WavDataBytes(frames, channels) <= kMaxWavDataBytes).
std::string WavFileHeader(std::uint64_t frames, int channels, int sampleRate);

// samples[0..count) as the file holds them (little-endian), appended to out.
void AppendWavSamples(std::string& out, const std::int16_t* samples, std::size_t count);

// A whole file: the 44-byte header, then the interleaved samples.
std::string WavFileBytes(const std::vector<std::int16_t>& interleaved, int channels,
                         int sampleRate);
