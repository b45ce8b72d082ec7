// The text of a failed system call as an error value, in the house style (lower case,
// no final full stop), so file errors read like the program's own messages.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "support/error.h"
#include "support/text.h"

namespace corvane::support {

inline Error systemError(int errnum) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  return Error(lowerFirst(::strerror_r(errnum, buffer, sizeof buffer)));
}

}  // namespace corvane::support
