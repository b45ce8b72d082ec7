// Small text helpers used where messages are composed.
#pragma once

#include <string>
#include <string_view>

namespace corvane::support {

// The double-quoted form of a text with backslash escapes (what a %q in a message shows):
// quotes and backslashes are escaped, control characters use their short escapes or \xNN,
// bytes that are not valid UTF-8 are written as \xNN, and printable UTF-8 passes through.
std::string quote(std::string_view text);

// `text` with its first letter in lower case, as the program's messages begin (the C
// library's and ALSA's texts begin with a capital).
std::string lowerFirst(std::string text);

// The text without leading and trailing white space.
std::string trimSpace(std::string_view text);

}  // namespace corvane::support
