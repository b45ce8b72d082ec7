/*
 * Unit tests for the helpers the updater relies on: which update URLs are accepted, query
 * escaping, cleaning and splitting paths, and finding the executable's path and name. Table tests
 * stream the failing input alongside each expectation.
 */
#include <gtest/gtest.h>

#include "mendrel/executable_path.h"
#include "mendrel/kit.h"
#include "mendrel/path_util.h"
#include "mendrel/url_escape.h"
#include "mendrel/url_policy.h"

namespace mendrel {
namespace {

TEST(UpdateURLPolicy, HttpsOrPlainHttpToLoopbackOnly) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://updates.corvane.invalid/stable/", true},
      {"HTTPS://updates.corvane.invalid/", true},
      {"http://127.0.0.1:8080/stable/", true},
      {"http://127.9.8.7/", true},
      {"http://[::1]:80/", true},
      {"http://updates.corvane.invalid/stable/", false},
      {"http://localhost/", false},
      {"http://127.0.0.1.corvane.invalid/", false},
      {"http://128.0.0.1/", false},
      {"http://[::2]/", false},
      {"http://user@evil.invalid#@127.0.0.1/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///opt/corvane/", false},
      {"updates.corvane.invalid/stable/", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAllowedUpdateURL(c.url), c.allowed) << c.url;
}

// Letters, digits and -_.~ are kept and a space becomes +. Every other byte becomes %XX in
// upper-case hex, including each byte of a multi-byte UTF-8 sequence.
TEST(QueryEscape, KeepsUnreservedAndEscapesTheRest) {
  const struct {
    const char* input;
    const char* escaped;
  } cases[] = {
      {"linux-amd64", "linux-amd64"}, {"corvane", "corvane"},
      {"a-Z_0.9~", "a-Z_0.9~"},       {"my app", "my+app"},
      {"1.0/beta", "1.0%2Fbeta"},     {"a+b&c=d?e#f%", "a%2Bb%26c%3Dd%3Fe%23f%25"},
      {"\xc3\xa9\x01", "%C3%A9%01"},  {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(queryEscape(c.input), c.escaped) << c.input;
}

// cleanPath turns "" into "." and stops ".." at the root. joinPath cleans its result, so "." plus
// "state/" gives "state". baseName ignores a trailing slash.
TEST(PathHelpers, CleanJoinDirAndBase) {
  EXPECT_EQ(cleanPath(""), ".");
  EXPECT_EQ(cleanPath("/opt//corvane/./x/../bin/"), "/opt/corvane/bin");
  EXPECT_EQ(cleanPath("/.."), "/");
  EXPECT_EQ(cleanPath("../a/.."), "..");
  EXPECT_EQ(joinPath("/opt/corvane", ".mendrel-selfupdate/cktime"),
            "/opt/corvane/.mendrel-selfupdate/cktime");
  EXPECT_EQ(joinPath(".", "state/"), "state");
  EXPECT_EQ(dirName("/opt/corvane/corvane"), "/opt/corvane");
  EXPECT_EQ(dirName("corvane"), ".");
  EXPECT_EQ(dirName("/corvane"), "/");
  EXPECT_EQ(baseName("/opt/corvane/corvane"), "corvane");
  EXPECT_EQ(baseName("/opt/corvane/"), "corvane");
}

TEST(ExecutablePath, DeletedSuffixIsRemovedOnlyAtTheEnd) {
  EXPECT_EQ(trimDeletedSuffix("/opt/corvane/.corvane.old (deleted)"), "/opt/corvane/.corvane.old");
  EXPECT_EQ(trimDeletedSuffix("/opt/a (deleted)/b"), "/opt/a (deleted)/b");
  EXPECT_EQ(trimDeletedSuffix("/opt/corvane/corvane"), "/opt/corvane/corvane");
}

// Without an override, the real test binary's path is returned. An override takes precedence until
// it is cleared with nullopt, and executableName drops its extension.
TEST(ExecutablePath, ComesFromTheKernelOrTheOverride) {
  auto real = executablePath();
  ASSERT_TRUE(real.has_value());
  EXPECT_EQ(baseName(*real), "mendrel_test");
  setExecutablePathOverride("/tmp/somewhere/tool.bin");
  EXPECT_EQ(*executablePath(), "/tmp/somewhere/tool.bin");
  EXPECT_EQ(*executableName(), "tool");
  setExecutablePathOverride(std::nullopt);
  EXPECT_EQ(*executablePath(), *real);
}

// Everything from the last dot on is dropped, so "a.b.c" keeps "a.b".
TEST(ExecutableName, StripsEverythingFromTheLastDot) {
  EXPECT_EQ(stripExtension("corvane"), "corvane");
  EXPECT_EQ(stripExtension("tool.bin"), "tool");
  EXPECT_EQ(stripExtension("a.b.c"), "a.b");
}

}  // namespace
}  // namespace mendrel
