// Whole writes to a file descriptor, for the program's few lines on standard output.
#pragma once

#include <string_view>

namespace corvane::app {

// Writes all of `text` (retrying short and interrupted writes); false when the descriptor
// stops taking it.
bool writeAll(int fd, std::string_view text);

}  // namespace corvane::app
