// Which embedded file a page address names, and the MIME type it is served with. Kept free
// of WebKit so the rules can be checked on their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

// The file that the (still percent-encoded) path of a page address names, relative to the
// page root: "/" is "index.html", "/assets/app.js" is "assets/app.js". Nothing when the
// path could name anything outside the root or something that is not a plain file name:
// empty, "." or ".." segments (also when encoded), encoded slashes, backslashes, NUL
// and broken percent escapes.
std::optional<std::string> pageFileForPath(std::string_view encodedPath);

// The MIME type for a file name, by its extension (case ignored);
// "application/octet-stream" for anything unknown.
std::string_view mimeTypeFor(std::string_view fileName);

}  // namespace corvane::shell
