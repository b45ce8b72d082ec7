// Reading a small text file (a settings or mix file) whole, with a limit, so that a path
// to something endless (/dev/zero, a pipe that never ends) gives an error, not a process
// that fills the memory.
#pragma once

#include <cstddef>
#include <string>

#include "support/error.h"

namespace corvane::support {

// The whole of `path` if it holds at most `limit` bytes; "read PATH: ..." otherwise, with
// the system's reason ("is a directory") or "more than N bytes".
Result<std::string> readTextFile(const std::string& path, std::size_t limit);

}  // namespace corvane::support
