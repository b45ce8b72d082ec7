/*
 * Tests two mappings for page files. pageFileForPath turns a request path into a file name
 * relative to the page's root, or into nothing. mimeTypeFor picks a content type from a file name.
 * An empty path and "/" both name index.html, and percent escapes are decoded. Paths that climb,
 * have empty or dot segments, hide a slash or a backslash in an escape, decode to a NUL, lack the
 * leading slash, or hold a broken escape are refused.
 */
#include "shell/page_files.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::shell {
namespace {

struct PathCase {
  const char* path;
  // nullopt: the path must be refused.
  std::optional<std::string> file;
};

void PrintTo(const PathCase& c, std::ostream* out) {
  *out << c.path;
}

class PageFileForPath : public testing::TestWithParam<PathCase> {};

TEST_P(PageFileForPath, NamesTheFileOrNothing) {
  EXPECT_EQ(pageFileForPath(GetParam().path), GetParam().file) << GetParam().path;
}

// "/%41ssets" decodes to "Assets": escapes are decoded and the case is kept. "%2e%2e" is refused
// like "..", whatever case the escape uses.
INSTANTIATE_TEST_SUITE_P(
    Paths, PageFileForPath,
    testing::Values(
        PathCase{"", "index.html"}, PathCase{"/", "index.html"},
        PathCase{"/index.html", "index.html"}, PathCase{"/assets/app.js", "assets/app.js"},
        PathCase{"/a%20b.css", "a b.css"}, PathCase{"/%41ssets/app.js", "Assets/app.js"},
        // Climbing, plainly or encoded, and segments that are no file name.
        PathCase{"/../etc/passwd", std::nullopt}, PathCase{"/assets/../index.html", std::nullopt},
        PathCase{"/./index.html", std::nullopt}, PathCase{"/%2e%2e/x", std::nullopt},
        PathCase{"/%2E%2E/x", std::nullopt}, PathCase{"/.%2e/x", std::nullopt},
        PathCase{"/%2e/index.html", std::nullopt}, PathCase{"/assets%2Fapp.js", std::nullopt},
        PathCase{"/assets%2fapp.js", std::nullopt}, PathCase{"/..%2Findex.html", std::nullopt},
        PathCase{"/assets\\app.js", std::nullopt}, PathCase{"/assets%5Capp.js", std::nullopt},
        PathCase{"/..\\index.html", std::nullopt}, PathCase{"/index.html%00.png", std::nullopt},
        PathCase{"//index.html", std::nullopt}, PathCase{"/assets/", std::nullopt},
        PathCase{"/assets//app.js", std::nullopt}, PathCase{"index.html", std::nullopt},
        // Broken escapes.
        PathCase{"/a%", std::nullopt}, PathCase{"/a%2", std::nullopt},
        PathCase{"/a%zz", std::nullopt}, PathCase{"/%%41", std::nullopt}));

// The type follows the last extension of the last segment, in any case. "tar.gz" goes by "gz",
// which is unknown; "dir.png/file" has no extension in its last segment; ".png" counts as a png.
TEST(MimeTypeFor, KnowsThePageFileTypesAndIgnoresCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html"},
      {"assets/index-4f3a.js", "text/javascript"},
      {"x.mjs", "text/javascript"},
      {"assets/index.css", "text/css"},
      {"logo.png", "image/png"},
      {"LOGO.PNG", "image/png"},
      {"icon.svg", "image/svg+xml"},
      {"data.json", "application/json"},
      {"fonts/a.woff2", "font/woff2"},
      {"Inter-Medium.ttf", "font/ttf"},
      {"favicon.ico", "image/x-icon"},
      {"a.woff", "font/woff"},
      {"photo.JPG", "image/jpeg"},
      {"README", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"dir.png/file", "application/octet-stream"},
      {".png", "image/png"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(mimeTypeFor(name), type) << name;
}

}  // namespace
}  // namespace corvane::shell
