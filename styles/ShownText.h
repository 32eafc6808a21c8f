#pragma once
// Text from outside (file names, names read from banks and MIDI files, values
// of a JSON file, a library's messages) as a message or a listing shows it:
// never a control character that a terminal would act on, never longer than
// a line can hold.

#include <cstddef>
#include <string>
#include <string_view>

// What a message quotes of an outside text, at most (escapes counted as
// written, the "…" not): a name a bit too long is shown whole, a 10 MB value
// stays one line.
inline constexpr std::size_t kShownTextMax = 200;
// The same for a path, cut in its middle (TCut::Middle).
inline constexpr std::size_t kShownPathMax = 400;

// text with every control character (C0, DEL, C1) and every byte that is no
// part of valid UTF-8 written as "\xNN" (ESC as "\x1b", NUL as "\x00"); all
// else, a backslash included, as it is. Text without such bytes comes back
// unchanged.
std::string EscapedText(std::string_view text);

// Where a cut text loses its excess: at its end (a value), or in its middle,
// which keeps a path's file name.
enum class TCut { End, Middle };

// EscapedText(text), cut to at most maxBytes on a whole character or escape
// with "…" where it was cut.
std::string ShownText(std::string_view text, std::size_t maxBytes = kShownTextMax,
                      TCut cut = TCut::End);
