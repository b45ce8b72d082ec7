/*
 * Maps the still percent-encoded path of a page address to a file name under the page root, and
 * picks a MIME type for a file name. pageFileForPath cuts the path at each raw '/' and decodes
 * every segment on its own, so a rejected segment rejects the whole path. mimeTypeFor matches only
 * what follows the last dot of the last segment.
 */
#include "shell/page_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace corvane::shell {
namespace {

// Returns -1 for any character that is not a hex digit; decodeSegment takes that as a broken
// escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one path segment; nothing when an escape is broken or the decoded segment is
// not a plain name (a decoded "/" or "\" would let one segment climb or hide a folder).
std::optional<std::string> decodeSegment(std::string_view segment) {
  std::string name;
  name.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    char c = segment[i];
    if (c == '%') {
      // Two characters must follow the '%': in "a%4" the index test fails and the segment is
      // rejected.
      if (i + 2 >= segment.size()) return std::nullopt;
      const int high = hexValue(segment[i + 1]);
      const int low = hexValue(segment[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // For example, "%2F" gives 2 * 16 + 15 = 47, a '/', which the next check rejects.
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '/' || c == '\\' || c == '\0') return std::nullopt;
    name += c;
  }
  // An empty segment comes from "//" or a trailing slash, so "/assets/" names nothing.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> pageFileForPath(std::string_view encodedPath) {
  if (encodedPath.empty() || encodedPath == "/") return std::string("index.html");
  if (encodedPath.front() != '/') return std::nullopt;
  std::string file;
  std::string_view rest = encodedPath.substr(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    // With no slash left, substr(0, npos) takes the rest as the last segment.
    const std::optional<std::string> name = decodeSegment(rest.substr(0, slash));
    if (!name) return std::nullopt;
    if (!file.empty()) file += '/';
    file += *name;
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return file;
}

std::string_view mimeTypeFor(std::string_view fileName) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
      {"html", "text/html"},       {"htm", "text/html"},
      {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"css", "text/css"},         {"json", "application/json"},
      {"map", "application/json"}, {"webmanifest", "application/manifest+json"},
      {"png", "image/png"},        {"svg", "image/svg+xml"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},        {"webp", "image/webp"},
      {"ico", "image/x-icon"},     {"woff2", "font/woff2"},
      {"woff", "font/woff"},       {"ttf", "font/ttf"},
      {"otf", "font/otf"},         {"wasm", "application/wasm"},
      {"txt", "text/plain"},       {"wav", "audio/wav"},
  }};
  const std::size_t slash = fileName.rfind('/');
  const std::string_view base =
      slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  // "Archive.TAR.Gz" gives "gz", which is not in the table, so the result is octet-stream;
  // "v1.2/readme" has no dot after its last slash.
  const std::size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension(base.substr(dot + 1));
    // Each char goes through unsigned char, because std::tolower is undefined for negative values
    // other than EOF.
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : types) {
      if (extension == known) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace corvane::shell
