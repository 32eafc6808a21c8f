#pragma once
// Device names as every back end reports them: at most kMidiDeviceNameMax
// bytes of UTF-8, cut on a whole character.

#include <cstddef>
#include <string>
#include <string_view>

// `text` cut to at most `max_bytes` bytes without splitting a UTF-8 character.
std::string CutUtf8(std::string_view text, std::size_t maxBytes);
