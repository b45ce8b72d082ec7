// Only the app's own page may call, and the view never leaves it.
#include <gtest/gtest.h>

#include <atomic>

#include "shell_fixture.h"

namespace corvane::shell::testing {
namespace {

TEST(ShellSecurity, AFrameOfAnotherOriginCannotCall) {
  auto journal = std::make_shared<Journal>();
  std::atomic<int> recorded = 0;
  auto service = std::make_shared<TestService>(
      "main.TestService", journal,
      std::vector<Method>{
          Method{"Record", {{"what", ArgKind::Any}}, [&](const Json&) -> support::Result<Json> {
                   ++recorded;
                   return "recorded";
                 }}});
  LogCapture log;
  auto app = createTestApplication({service});
  const support::Status status =
      runWithPage(*app, testWindow("/frames.html"), [&](Application& app) {
        // Served from the app's origin but sandboxed into an origin of its own, so its script
        // runs and may try the message handler directly.
        const Json report = evaluate(
            app,
            "return await new Promise((resolve) => {\n"
            "  addEventListener('message', (event) => resolve(event.data), { once: true });\n"
            "  setTimeout(() => resolve('the frame did not report'), 30000);\n"
            "  const frame = document.createElement('iframe');\n"
            "  frame.setAttribute('sandbox', 'allow-scripts');\n"
            "  frame.src = '/intruder.html';\n"
            "  document.body.appendChild(frame);\n"
            "});");
        ASSERT_TRUE(report.is_object()) << report.dump();
        EXPECT_EQ(report["parentBridge"], "blocked");
        EXPECT_EQ(report["ownBridge"], "undefined");
        // WebKit shows the message handler to every frame: what keeps the frame out is the
        // token it cannot know. Nothing it sends is answered or reaches the service.
        EXPECT_EQ(report["handler"], "object");
        EXPECT_EQ(report["replies"], Json::parse(R"(["undefined","undefined","undefined"])"));
        EXPECT_TRUE(log.waitFor("shell: dropped a call from outside the app's page"));

        // Documents of other origins do not even load into a frame.
        for (const std::string& setup :
             {std::string("frame.srcdoc = '<p>inline</p>';"),
              std::string("frame.src = 'data:text/html,<p>data</p>';")}) {
          evaluate(app, "const frame = document.createElement('iframe');\n" + setup +
                            "\ndocument.body.appendChild(frame);\nreturn true;");
        }
        EXPECT_TRUE(log.waitFor("shell: refused navigation to \"about:srcdoc\""));
        EXPECT_TRUE(log.waitFor("shell: refused navigation to \"data:text/html,<p>data</p>\""));

        // The page itself still calls.
        EXPECT_EQ(evaluate(app, "return await corvane.call('main.TestService.Record', ['own']);"),
                  "recorded");
      });
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(recorded.load(), 1);
}

TEST(ShellSecurity, NavigationAwayAndNewWindowsAreRefused) {
  LogCapture log;
  auto app = createTestApplication({});
  const support::Status status = runWithPage(*app, testWindow(), [&](Application& app) {
    for (const std::string address : {"https://example.com/", "data:text/html,away", "about:blank",
                                      "corvane-test://elsewhere/index.html"}) {
      SCOPED_TRACE(address);
      evaluate(app,
               "window.stayed = true; location.href = " + Json(address).dump() + "; return true;");
      EXPECT_TRUE(log.waitFor("shell: refused navigation to \"" + address + "\""));
      EXPECT_EQ(evaluate(app, "return [window.stayed === true, location.pathname];"),
                Json::parse(R"([true, "/"])"));
    }
    EXPECT_EQ(evaluate(app, "return window.open('https://example.com/') === null;"), true);
    // Navigating within the page's own origin works.
    evaluate(app, "location.href = '/second.html'; return true;");
    EXPECT_TRUE(eventually([&] {
      const support::Result<Json> path = app.evaluateScript("return location.pathname;", patience);
      return path && *path == "/second.html";
    }));
  });
  ASSERT_TRUE(status) << status.error().message();
}

}  // namespace
}  // namespace corvane::shell::testing
