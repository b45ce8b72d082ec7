// The time of the next scheduled check, kept as one RFC 3339 time in a small file.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mendrel {

using TimePoint = std::chrono::system_clock::time_point;

// The time a missing check-time file stands for: before any real time.
inline constexpr TimePoint kZeroTime = TimePoint::min();

// "2026-05-10T14:03:07+02:00": whole seconds and the local zone's offset ("Z" for UTC).
std::string formatRFC3339Local(TimePoint time);
// Accepts "YYYY-MM-DDTHH:MM:SS", optional fractional seconds, then "Z" or "±HH:MM".
std::optional<TimePoint> parseRFC3339(std::string_view text);

// Writes the formatted time as the whole file (created with mode 0644); true on success.
bool writeTime(const std::string& path, TimePoint time);
// The stored time; kZeroTime when the file does not exist; now + 1000 hours when it
// cannot be read or does not hold an RFC 3339 time.
TimePoint readTime(const std::string& path);

}  // namespace mendrel
