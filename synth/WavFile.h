#pragma once
// The bytes of a RIFF WAVE file of 16-bit PCM audio.

#include <cstdint>
#include <string>
#include <vector>

// A whole file: the 44-byte header, then the interleaved samples.
std::string WavFileBytes(const std::vector<std::int16_t>& interleaved, int channels,
                         int sampleRate);
