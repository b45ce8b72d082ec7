// The page files as the web view gets them: every file of the test page, the index at "/",
// and 404 for what names no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "shell_fixture.h"

namespace corvane::shell::testing {
namespace {

std::vector<int> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<int> bytes;
  for (auto it = std::istreambuf_iterator<char>(in); it != std::istreambuf_iterator<char>(); ++it) {
    bytes.push_back(static_cast<unsigned char>(*it));
  }
  return bytes;
}

// The types a browser needs for each kind of page file, written out here rather than
// taken from the shell's own table.
const std::map<std::string, std::string> expectedTypes = {
    {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
    {".json", "application/json"}, {".png", "image/png"},      {".svg", "image/svg+xml"},
    {".woff2", "font/woff2"},      {".ttf", "font/ttf"},       {".ico", "image/x-icon"},
};

struct Expected {
  int status;
  std::string type;
  std::vector<int> bytes;
};

TEST(ShellPageFiles, EachFileWithItsTypeTheIndexAtRootAnd404ForTheRest) {
  const std::filesystem::path root = CORVANE_SHELL_TEST_PAGE_DIR;
  std::map<std::string, Expected> cases;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // ("/" / relative) rather than "/" + text: g++ 12 warns wrongly on the latter.
    const std::string path =
        (std::filesystem::path("/") / entry.path().lexically_relative(root)).generic_string();
    const auto type = expectedTypes.find(entry.path().extension().string());
    ASSERT_NE(type, expectedTypes.end()) << "no expected type for " << path;
    cases[path] = {200, type->second, fileBytes(entry.path())};
  }
  ASSERT_GE(cases.size(), 10u);
  cases["/"] = {200, "text/html", fileBytes(root / "index.html")};
  const std::vector<int> notFound = {'n', 'o', 't', ' ', 'f', 'o', 'u', 'n', 'd', '\n'};
  for (const char* path :
       {"/missing.js", "/assets", "/assets/", "/assets/missing.css", "/assets%2Fapp.js",
        "/assets%2fstyle.css", "/assets%5Capp.js", "/assets\\app.js", "/index.html%00",
        "/index.html%00.png", "/%2e%2e%2findex.html", "/a%zz"}) {
    cases[path] = {404, "text/plain", notFound};
  }

  Json paths = Json::array();
  for (const auto& [path, expected] : cases) paths.push_back(path);
  std::string script = "const answers = {};\nconst paths = ";
  script += paths.dump();
  script +=
      ";\n"
      "for (const path of paths) {\n"
      "  const response = await fetch(path);\n"
      "  const bytes = Array.from(new Uint8Array(await response.arrayBuffer()));\n"
      "  answers[path] = { status: response.status,\n"
      "                    type: response.headers.get('content-type'), bytes };\n"
      "}\n"
      "return answers;";
  auto app = createTestApplication({});
  Json answers;
  const support::Status status =
      runWithPage(*app, testWindow(), [&](Application& app) { answers = evaluate(app, script); });
  ASSERT_TRUE(status) << status.error().message();
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(answers.contains(path));
    const Json& answer = answers[path];
    EXPECT_EQ(answer["status"], expected.status);
    EXPECT_EQ(answer["type"], expected.type);
    EXPECT_EQ(answer["bytes"].get<std::vector<int>>(), expected.bytes);
  }
}

TEST(ShellPageFiles, ModuleScriptAndStyleSheetLoadUnderTheContentPolicy) {
  auto app = createTestApplication({});
  Json loaded;
  const support::Status status = runWithPage(*app, testWindow(), [&](Application& app) {
    loaded =
        evaluate(app,
                 "return { module: window.moduleRan === true,\n"
                 "         colour: getComputedStyle(document.getElementById('heading')).color,\n"
                 "         origin: location.origin, title: document.title };");
  });
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(loaded["module"], true);
  EXPECT_EQ(loaded["colour"], "rgb(1, 2, 3)");
  EXPECT_EQ(loaded["title"], "Shell test page");
  // The app's own origin: its scheme made of the application name's letters and digits.
  EXPECT_EQ(loaded["origin"], "corvanetest://app");
}

TEST(ShellPageFiles, EveryAnswerCarriesThePolicyHeaderAndThePageObeysIt) {
  const std::string policy = "default-src 'self'; script-src 'self'; object-src 'none'";
  auto app = createTestApplication({}, policy);
  Json seen;
  const support::Status status =
      runWithPage(*app, testWindow("/inline.html"), [&](Application& app) {
        seen = evaluate(
            app,
            "const headers = {};\n"
            "for (const path of ['/', '/inline.html', '/assets/app.js', '/missing.js']) {\n"
            "  const response = await fetch(path);\n"
            "  headers[path] = response.headers.get('content-security-policy');\n"
            "}\n"
            "return { headers, module: window.moduleRan === true,\n"
            "         inline: window.inlineRan === true };");
      });
  ASSERT_TRUE(status) << status.error().message();
  for (const char* path : {"/", "/inline.html", "/assets/app.js", "/missing.js"}) {
    EXPECT_EQ(seen["headers"][path], policy) << path;
  }
  // The page has no policy of its own: the header alone keeps its inline script from
  // running, while its module script from the app's origin runs.
  EXPECT_EQ(seen["module"], true);
  EXPECT_EQ(seen["inline"], false);
}

}  // namespace
}  // namespace corvane::shell::testing
