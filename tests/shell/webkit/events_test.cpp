// Events from native threads to the page's subscribers.
#include <gtest/gtest.h>

#include <thread>

#include "shell_fixture.h"

namespace corvane::shell::testing {
namespace {

TEST(ShellEvents, ReachSubscribersInOrderAndStopAfterUnsubscribing) {
  auto app = createTestApplication({});
  const support::Status status = runWithPage(*app, testWindow(), [&](Application& app) {
    // Before anyone listens the last event of a name is kept for its first subscriber.
    app.events().emit("tick", Json{{"n", -1}});
    app.events().emit("tick", Json{{"n", 0}});
    evaluate(app,
             "window.first = []; window.second = []; window.other = [];\n"
             "window.stopFirst = corvane.on('tick', (payload) => first.push(payload));\n"
             "corvane.on('tick', () => { throw new Error('a failing subscriber'); });\n"
             "corvane.on('tick', (payload) => second.push(payload));\n"
             "corvane.on('say \"hi\"', (payload) => other.push(payload));\n"
             "return true;");
    // From threads that are not the GTK one, as services emit.
    std::thread([&] {
      app.events().emit("tick", Json{{"n", 1}});
      app.events().emit("tick", Json{{"n", 2}, {"text", "\u2028</script>"}});
      app.events().emit("say \"hi\"", Json::array({1, nullptr}));
    }).join();
    ASSERT_TRUE(eventually([&] { return evaluate(app, "return second.length;") == 2; }));
    // Compared as JSON values: the order of an object's keys carries no meaning, and the
    // way back from the page (a structured clone) does not keep it.
    EXPECT_EQ(nlohmann::json::parse(evaluate(app, "return first;").dump()),
              nlohmann::json::parse(R"([{"n":0},{"n":1},{"n":2,"text":"\u2028</script>"}])"));
    EXPECT_TRUE(
        eventually([&] { return evaluate(app, "return other;") == Json::parse("[[1,null]]"); }));

    evaluate(app, "stopFirst(); stopFirst(); return true;");
    std::thread([&] { app.events().emit("tick", Json{{"n", 3}}); }).join();
    ASSERT_TRUE(eventually([&] { return evaluate(app, "return second.length;") == 3; }));
    EXPECT_EQ(evaluate(app, "return first.length;"), 3);
  });
  ASSERT_TRUE(status) << status.error().message();
  // After the window has closed an event goes nowhere, and does not block.
  app->events().emit("tick", Json{{"n", 4}});
}

}  // namespace
}  // namespace corvane::shell::testing
