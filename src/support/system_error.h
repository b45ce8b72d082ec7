// The text of a failed system call as an error value, in the house style (lower case,
// no final full stop), so file errors read like the program's own messages.
#pragma once

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "support/error.h"

namespace corvane::support {

inline Error systemError(int errnum) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  std::string text = ::strerror_r(errnum, buffer, sizeof buffer);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Error(std::move(text));
}

}  // namespace corvane::support
