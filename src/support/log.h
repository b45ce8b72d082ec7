// The process-wide line logger: every message becomes one line on standard error,
// "YYYY/MM/DD HH:MM:SS message", written with a single write so lines from different
// threads never interleave.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvane::support {

// Never throws: a line that cannot be built (no memory) is dropped, so that logging never
// ends the thread that reports something.
void logLine(std::string_view message) noexcept;

// Tests divert the lines (each complete, with its time prefix and newline) to a function
// of their own; an empty function restores standard error.
void setLogCapture(std::function<void(const std::string& line)> capture);

}  // namespace corvane::support
