/*
 * Converts between system_clock time points and RFC 3339 text, and keeps one such time in a small
 * file. formatRFC3339Local writes whole seconds with the local zone's offset. parseRFC3339 turns
 * that text back into a UTC time point, so a stored time reads back to the same second. readTime
 * falls back to fixed times when the file is missing or cannot be used.
 */
#include "mendrel/check_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <span>

#include "mendrel/file_ops.h"
#include "support/file_descriptor.h"

namespace mendrel {
namespace {

// Reads exactly `count` decimal digits starting at `at`, and is false when the text is too short
// or holds a non-digit; "2026" at 0 with count 4 gives 2026.
bool readDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year and 1900 is not. The caller rejects months outside 1 to 12
  // before kDays is indexed.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::string formatRFC3339Local(TimePoint time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(time));
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = stamp;
  const long offset = local.tm_gmtoff;
  if (offset == 0) return out + "Z";
  // tm_gmtoff is seconds east of UTC, so -12600 gives 3 hours and 210 % 60 = 30 minutes, which is
  // written as "-03:30".
  const long magnitude = offset < 0 ? -offset : offset;
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 3600,
                (magnitude / 60) % 60);
  return out + zone;
}

std::optional<TimePoint> parseRFC3339(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The four-digit read proves at least four characters, and the length check before text[4]
  // proves nineteen, so every fixed index up to 18 exists.
  if (!readDigits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !readDigits(text, 5, 2, month) || text[7] != '-' || !readDigits(text, 8, 2, day) ||
      text[10] != 'T' || !readDigits(text, 11, 2, hour) || text[13] != ':' ||
      !readDigits(text, 14, 2, minute) || text[16] != ':' || !readDigits(text, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::chrono::nanoseconds fraction{0};
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t start = at;
    long long nanos = 0;
    int digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits past the ninth are consumed but dropped, and short fractions are scaled up below,
      // so ".5" becomes 500000000 ns.
      if (digits < 9) nanos = nanos * 10 + (text[at] - '0'), ++digits;
      ++at;
    }
    if (at == start) return std::nullopt;
    while (digits++ < 9) nanos *= 10;
    fraction = std::chrono::nanoseconds(nanos);
  }
  long offsetSeconds = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int zoneHours, zoneMinutes;
    // at + 3 >= size is tested before text[at + 3] is read; the two digit reads bound the rest.
    if (!readDigits(text, at + 1, 2, zoneHours) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !readDigits(text, at + 4, 2, zoneMinutes) || zoneHours > 23 || zoneMinutes > 59) {
      return std::nullopt;
    }
    // The offset is subtracted below, so 10:00-05:30 (offset -19800) becomes 15:30 UTC.
    offsetSeconds = (zoneHours * 3600L + zoneMinutes * 60L) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  const std::chrono::sys_days date = std::chrono::year{year} / std::chrono::month{unsigned(month)} /
                                     std::chrono::day{unsigned(day)};
  const auto utc = date + std::chrono::hours{hour} + std::chrono::minutes{minute} +
                   std::chrono::seconds{second} - std::chrono::seconds{offsetSeconds};
  return std::chrono::time_point_cast<TimePoint::duration>(utc) +
         std::chrono::duration_cast<TimePoint::duration>(fraction);
}

bool writeTime(const std::string& path, TimePoint time) {
  const std::string text = formatRFC3339Local(time);
  // writeFile removes the old file and syncs a fresh one; any failure becomes false and its
  // message is dropped.
  return realFileOps()
      ->writeFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                  0644)
      .has_value();
}

TimePoint readTime(const std::string& path) {
  const auto later = std::chrono::system_clock::now() + std::chrono::hours{1000};
  corvane::support::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // Only a missing file means that no time is stored; any other open failure is treated like
  // unreadable content.
  if (!file) return errno == ENOENT ? kZeroTime : later;
  // A check-time file is a few dozen bytes; one that fills the buffer is none.
  char buffer[4096];
  const auto got = corvane::support::readFull(file.get(), buffer, sizeof buffer);
  if (!got || *got == sizeof buffer) return later;
  // The file must hold nothing but the time. With a trailing newline, parseRFC3339 fails and the
  // result is 1000 hours ahead.
  const auto parsed = parseRFC3339(std::string(buffer, *got));
  return parsed ? *parsed : later;
}

}  // namespace mendrel
