// Page calls through the real web view: results, rejections, argument checks, and calls
// that overlap or wait.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell_fixture.h"

namespace corvane::shell::testing {
namespace {

using support::Result;

// Builds a Method from a name, its declared parameters and the body the test service runs. The
// bridge checks the arguments against the parameter list before any body runs, which is why the
// first test's rejected cases never reach a body.
Method method(std::string name, std::vector<MethodParam> params,
              std::function<Result<Json>(const Json&)> call) {
  return Method{std::move(name), std::move(params), std::move(call)};
}

// A call that waits in its service until the test releases it; bounded by the test's
// patience, so a failing test cannot leave the thread behind for good.
class WaitingCall {
 public:
  // Returns a method with no parameters. Its body marks itself as waiting, wakes arrived(), then
  // blocks until release() or until patience runs out, and answers "released" either way. The
  // lambda captures this, so the WaitingCall must outlive every call of the method.
  Method named(std::string name) {
    return method(std::move(name), {}, [this](const Json&) -> Result<Json> {
      std::unique_lock lock(mutex_);
      waiting_ = true;
      changed_.notify_all();
      // wait_for with a predicate drops the lock while blocked, so release() can take it; spurious
      // wakeups are absorbed by rechecking released_.
      changed_.wait_for(lock, patience, [&] { return released_; });
      return "released";
    });
  }
  // Whether the call came to wait in its service within the test's patience.
  bool arrived() {
    std::unique_lock lock(mutex_);
    // Gives false if no call has set waiting_ within patience, so the tests fail an ASSERT instead
    // of hanging.
    return changed_.wait_for(lock, patience, [&] { return waiting_; });
  }
  void release() {
    // Setting released_ under the lock means a waiting call cannot miss it between testing its
    // predicate and going to sleep.
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Never reset, so after the first call has arrived, arrived() stays true for any later one.
  bool waiting_ = false;
  bool released_ = false;
};

// One page expression and the outcome expected of it: value is compared only when resolves is
// true, message only when it is false.
struct CallCase {
  std::string call;  // JS expression giving a promise
  bool resolves;
  Json value;           // the result when it resolves
  // Matched as a substring of the page's error message, not as the whole message.
  std::string message;  // the Error's message when it rejects
};

TEST(ShellBridge, ResultsRejectionsAndArgumentChecksReachThePage) {
  auto journal = std::make_shared<Journal>();
  // Counts the method bodies that ran; it is atomic since bodies may run on threads other than the
  // test's.
  std::atomic<int> bodies = 0;
  auto service = std::make_shared<TestService>(
      "main.TestService", journal,
      std::vector<Method>{
          method("Echo", {{"value", ArgKind::Any}},
                 [&](const Json& args) -> Result<Json> {
                   ++bodies;
                   // Echo hands back its only argument, so nested arrays, objects, null and
                   // non-ASCII text must survive the round trip both ways.
                   return args[0];
                 }),
          method("Sum", {{"count", ArgKind::Integer}, {"gain", ArgKind::Number}},
                 [&](const Json& args) -> Result<Json> {
                   ++bodies;
                   // For [2, 0.25] this gives 2 + 0.25 = 2.25. For [2.0, 1] the page's 2.0 is the
                   // number 2 once serialized, so it passes the Integer check and answers 3.0.
                   return args[0].get<std::int64_t>() + args[1].get<double>();
                 }),
          method("Fail", {},
                 [&](const Json&) -> Result<Json> {
                   ++bodies;
                   // The failure's message must reach the page as the message of the rejecting
                   // Error.
                   return support::fail("track 7 not found");
                 }),
      });
  // The prefix the argument-check messages start with.
  const std::string sum = "main.TestService.Sum";
  // Valid echoes and sums resolve, and Fail rejects with its own message with or without an
  // argument array. Unknown names, wrong counts, wrong kinds, NaN (which JSON turns into null), a
  // non-array argument list, a non-text name and a BigInt, which cannot be serialized, are all
  // rejected before any body runs.
  const std::vector<CallCase> cases = {
      {R"(corvane.call("main.TestService.Echo", [{a: [1, "x", null], b: true}]))", true,
       Json::parse(R"({"a":[1,"x",null],"b":true})"), ""},
      {R"(corvane.call("main.TestService.Echo", ["\u00e9\u2028\""]))", true, "\u00e9\u2028\"", ""},
      {R"(corvane.call("main.TestService.Sum", [2, 0.25]))", true, 2.25, ""},
      {R"(corvane.call("main.TestService.Sum", [2.0, 1]))", true, 3.0, ""},
      {R"(corvane.call("main.TestService.Fail", []))", false, nullptr, "track 7 not found"},
      {R"(corvane.call("main.TestService.Fail"))", false, nullptr, "track 7 not found"},
      {R"(corvane.call("main.TestService.Nope", []))", false, nullptr,
       R"(unknown method "main.TestService.Nope")"},
      {R"(corvane.call("main.TestService.Sum", [1]))", false, nullptr,
       sum + ": expects 2 arguments (count, gain), got 1"},
      {R"(corvane.call("main.TestService.Sum", [1, 2, 3]))", false, nullptr,
       sum + ": expects 2 arguments (count, gain), got 3"},
      {R"(corvane.call("main.TestService.Sum", [1, "2"]))", false, nullptr,
       sum + ": argument 2 (gain) must be a number, got a text"},
      {R"(corvane.call("main.TestService.Sum", [1.5, 2]))", false, nullptr,
       sum + ": argument 1 (count) must be an integer, got 1.5"},
      {R"(corvane.call("main.TestService.Sum", [NaN, 2]))", false, nullptr,
       sum + ": argument 1 (count) must be an integer, got null"},
      {R"(corvane.call("main.TestService.Sum", "1, 2"))", false, nullptr,
       sum + ": arguments must be an array, got a text"},
      {R"(corvane.call(42, []))", false, nullptr, "malformed call: the method name must be a text"},
      {R"(corvane.call("main.TestService.Echo", [10n]))", false, nullptr,
       "main.TestService.Echo: cannot send the arguments"},
  };
  // settle turns each outcome into a plain record, so one rejection cannot end Promise.all early.
  // String(error && error.message) keeps a rejection without an object from throwing a second
  // time.
  std::string script =
      "const settle = (promise) => promise.then(\n"
      "  (value) => ({ resolves: true, value }),\n"
      "  (error) => ({ resolves: false, isError: error instanceof Error,\n"
      "                message: String(error && error.message) }));\n"
      "return await Promise.all([\n";
  // All calls start in one script and are in flight together, so the answers also show that the
  // calls are kept apart.
  for (const CallCase& c : cases) script += "  settle(" + c.call + "),\n";
  script += "]);";

  auto app = createTestApplication({service});
  Json answers;
  const support::Status status =
      runWithPage(*app, testWindow(), [&](Application& app) { answers = evaluate(app, script); });
  ASSERT_TRUE(status) << status.error().message();
  // Promise.all keeps call order, so answer i belongs to case i.
  ASSERT_EQ(answers.size(), cases.size()) << answers.dump();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CallCase& c = cases[i];
    const Json& answer = answers[i];
    // Adds the failing case's expression to every failure reported inside this iteration.
    SCOPED_TRACE(c.call);
    ASSERT_EQ(answer["resolves"], c.resolves) << answer.dump();
    if (c.resolves) {
      EXPECT_EQ(answer["value"], c.value);
    } else {
      EXPECT_EQ(answer["isError"], true);
      EXPECT_NE(answer["message"].get<std::string>().find(c.message), std::string::npos)
          << answer["message"];
    }
  }
  // Only the well-formed calls reached a method body: two echoes, two sums, two fails.
  EXPECT_EQ(bodies.load(), 6);
}

// Call id sleeps (64 - id) * 3 ms: id 0 sleeps 192 ms and id 63 sleeps 3 ms, so answers come back
// roughly in reverse. Each answer must still resolve the promise of its own call.
TEST(ShellBridge, ManyOverlappingCallsEachGetTheirOwnAnswer) {
  auto journal = std::make_shared<Journal>();
  auto service = std::make_shared<TestService>(
      "main.TestService", journal,
      std::vector<Method>{method("Later", {{"id", ArgKind::Integer}, {"delay", ArgKind::Integer}},
                                 [](const Json& args) -> Result<Json> {
                                   // Later calls finish first, so answers cross.
                                   std::this_thread::sleep_for(
                                       std::chrono::milliseconds(args[1].get<int>()));
                                   // twice is derived from the id, so an answer delivered to the
                                   // wrong call fails both checks.
                                   return Json{{"id", args[0]}, {"twice", args[0].get<int>() * 2}};
                                 })});
  auto app = createTestApplication({service});
  Json answers;
  const support::Status status = runWithPage(*app, testWindow(), [&](Application& app) {
    answers =
        evaluate(app,
                 "const calls = [];\n"
                 "for (let id = 0; id < 64; id++) {\n"
                 "  calls.push(corvane.call('main.TestService.Later', [id, (64 - id) * 3]));\n"
                 "}\n"
                 "return await Promise.all(calls);");
  });
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_EQ(answers.size(), 64u);
  // Index id of Promise.all's result is the promise made for id, so a crossed answer shows here.
  for (int id = 0; id < 64; ++id) {
    EXPECT_EQ(answers[id]["id"], id);
    EXPECT_EQ(answers[id]["twice"], id * 2);
  }
}

// A method polled again and again answers nearly the same text; each answer must reach
// the page as it was, also where the change falls among characters of several bytes.
TEST(ShellBridge, RepeatedAnswersArriveIntactInOrderAndOverlapping) {
  // The name alternates between two-byte é and è beside a four-byte character and the three-byte
  // euro sign. The tail puts n % 5 x's before a four-byte character, so its byte offset moves (n =
  // 3 gives "xxx" first). The 256-value waveform is the same every time.
  const auto answerFor = [](int n) {
    Json waveform = Json::array();
    for (int i = 0; i < 256; ++i) waveform.push_back(0.123456789 * i);
    return Json{
        {"position", n},
        {"name", n % 2 == 0 ? "Caf\u00e9 \U0001F3B8 \u20ac" : "Caf\u00e8 \U0001F3B8 \u20ac"},
        {"tail", std::string(n % 5, 'x') + "\U0001F3B8"},
        {"waveform", waveform}};
  };
  auto journal = std::make_shared<Journal>();
  auto service = std::make_shared<TestService>(
      "main.TestService", journal,
      std::vector<Method>{method("State", {{"n", ArgKind::Integer}, {"delay", ArgKind::Integer}},
                                 [&](const Json& args) -> Result<Json> {
                                   // The delay lets the overlapping run below finish out of call
                                   // order.
                                   std::this_thread::sleep_for(
                                       std::chrono::milliseconds(args[1].get<int>()));
                                   return answerFor(args[0].get<int>());
                                 })});
  auto app = createTestApplication({service});
  Json inOrder;
  Json overlapping;
  const support::Status status = runWithPage(*app, testWindow(), [&](Application& app) {
    // Each call is awaited before the next, so consecutive answers arrive one at a time and differ
    // only a little.
    inOrder = evaluate(app,
                       "const answers = [];\n"
                       "for (let n = 0; n < 24; n++) {\n"
                       "  answers.push(await corvane.call('main.TestService.State', [n, 0]));\n"
                       "}\n"
                       "return answers;");
    // Delays are (24 - n) % 7 ms: n = 0 waits 3, while n = 3 and n = 17 wait 0, so neighbours
    // finish in a shuffled order.
    overlapping =
        evaluate(app,
                 "const calls = [];\n"
                 "for (let n = 0; n < 24; n++) {\n"
                 "  calls.push(corvane.call('main.TestService.State', [n, (24 - n) % 7]));\n"
                 "}\n"
                 "return await Promise.all(calls);");
  });
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_EQ(inOrder.size(), 24u);
  ASSERT_EQ(overlapping.size(), 24u);
  // Objects come back from the page's script with their keys in an order of WebKit's own.
  const auto unordered = [](const Json& value) { return nlohmann::json::parse(value.dump()); };
  for (int n = 0; n < 24; ++n) {
    // Both runs must give back exactly what answerFor builds for the same n.
    EXPECT_EQ(unordered(inOrder[n]), unordered(answerFor(n))) << "call " << n << " in order";
    EXPECT_EQ(unordered(overlapping[n]), unordered(answerFor(n))) << "call " << n << " overlapping";
  }
}

// A poll answer that differs from the one before only in its position reaches the page as
// that one value: the rest of the answer is the very object the page already holds, frozen
// so that no caller can change what the next answers share.
TEST(ShellBridge, AnswersThatDifferInOneValueShareTheRest) {
  // Answers differ only in position, which is 1000 + n * 37 (n = 2 gives 1074). tracks holds one
  // track with the same waveform each time.
  const auto answerFor = [](int n) {
    Json waveform = Json::array();
    for (int i = 0; i < 256; ++i) waveform.push_back(0.123456789 * i);
    return Json{{"position", 1000 + n * 37}, {"tracks", Json::array({{{"waveform", waveform}}})}};
  };
  auto journal = std::make_shared<Journal>();
  auto service = std::make_shared<TestService>(
      "main.TestService", journal,
      std::vector<Method>{
          method("State", {{"n", ArgKind::Integer}},
                 [&](const Json& args) -> Result<Json> { return answerFor(args[0].get<int>()); })});
  auto app = createTestApplication({service});
  Json seen;
  const support::Status status = runWithPage(*app, testWindow(), [&](Application& app) {
    // a and b are answers 1 and 2 of five awaited polls. A strict-mode write into b's waveform
    // must throw, which sets refused. shared holds when a and b hold the very same tracks and
    // waveform objects, and frozen when b and its waveform are frozen.
    seen = evaluate(
        app,
        "const answers = [];\n"
        "for (let n = 0; n < 5; n++) {\n"
        "  answers.push(await corvane.call('main.TestService.State', [n]));\n"
        "}\n"
        "const [, a, b] = answers;\n"
        "let refused = false;\n"
        "try {\n"
        "  (() => { 'use strict'; b.tracks[0].waveform[0] = 5; })();\n"
        "} catch (error) { refused = true; }\n"
        "return { answers, refused,\n"
        "  shared: a.tracks === b.tracks && a.tracks[0].waveform === b.tracks[0].waveform,\n"
        "  frozen: Object.isFrozen(b) && Object.isFrozen(b.tracks[0].waveform) };");
  });
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_EQ(seen["answers"].size(), 5u);
  const auto unordered = [](const Json& value) { return nlohmann::json::parse(value.dump()); };
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(unordered(seen["answers"][n]), unordered(answerFor(n))) << "call " << n;
  }
  // These three results are computed in the page; here they only have to be true.
  EXPECT_EQ(seen["shared"], true);
  EXPECT_EQ(seen["frozen"], true);
  EXPECT_EQ(seen["refused"], true);
}

// A method marked for the window's thread runs there, with its arguments checked as for any
// other, and answers while a call on a worker waits; the others run on workers.
TEST(ShellBridge, AMethodForTheWindowThreadIsAnsweredThere) {
  // Declared before the service and application so that it is destroyed after them, since the Wait
  // body points at it.
  WaitingCall wait;
  const auto onWindowThread = [](const Json&) -> Result<Json> {
    // Only the thread that owns the default GLib context sees true, so Here should answer true and
    // Elsewhere false.
    return g_main_context_is_owner(g_main_context_default()) != FALSE;
  };
  Method here = method("Here", {{"n", ArgKind::Integer}}, onWindowThread);
  // Set on the Method itself; Elsewhere and Wait keep the default.
  here.onWindowThread = true;
  auto journal = std::make_shared<Journal>();
  auto service = std::make_shared<TestService>("main.TestService", journal,
                                               std::vector<Method>{
                                                   here,
                                                   method("Elsewhere", {}, onWindowThread),
                                                   wait.named("Wait"),
                                               });
  auto app = createTestApplication({service});
  const support::Status status = runWithPage(*app, testWindow(), [&](Application& app) {
    // The pending Wait promise is parked on window; evaluate returns true at once without awaiting
    // it.
    evaluate(app, "window.waited = corvane.call('main.TestService.Wait', []); return true;");
    // A worker is now blocked in Wait, so Here answering next shows that the window thread is not
    // held up by it.
    ASSERT_TRUE(wait.arrived());
    EXPECT_EQ(evaluate(app, "return await corvane.call('main.TestService.Here', [1]);"), true);
    EXPECT_EQ(evaluate(app, "return await corvane.call('main.TestService.Elsewhere', []);"), false);
    // A bad argument for a window-thread method is refused with the same message any method gives,
    // and the body never runs.
    EXPECT_EQ(evaluate(app,
                       "try { await corvane.call('main.TestService.Here', ['x']); return 'ran'; }"
                       " catch (error) { return error.message; }"),
              "main.TestService.Here: argument 1 (n) must be an integer, got a text");
    // Released before awaiting window.waited; otherwise that await would last until patience ran
    // out.
    wait.release();
    EXPECT_EQ(evaluate(app, "return await window.waited;"), "released");
  });
  ASSERT_TRUE(status) << status.error().message();
}

TEST(ShellBridge, ACallWaitingInAServiceDoesNotHoldUpAnother) {
  WaitingCall wait;
  auto journal = std::make_shared<Journal>();
  auto service = std::make_shared<TestService>(
      "main.TestService", journal,
      std::vector<Method>{
          wait.named("Wait"),
          method("Quick", {}, [](const Json&) -> Result<Json> { return "quick"; }),
      });
  auto app = createTestApplication({service});
  const support::Status status = runWithPage(*app, testWindow(), [&](Application& app) {
    // The then handler stores the value only once Wait resolves, so an undefined waitedValue after
    // Quick shows Quick answered while Wait was still held.
    evaluate(app,
             "window.waited = corvane.call('main.TestService.Wait', []);\n"
             "window.waited.then((value) => { window.waitedValue = value; });\n"
             "return true;");
    ASSERT_TRUE(wait.arrived());
    EXPECT_EQ(evaluate(app, "return await corvane.call('main.TestService.Quick', []);"), "quick");
    EXPECT_EQ(evaluate(app, "return window.waitedValue === undefined;"), true);
    wait.release();
    // After release the parked promise resolves with the body's answer.
    EXPECT_EQ(evaluate(app, "return await window.waited;"), "released");
  });
  ASSERT_TRUE(status) << status.error().message();
}

}  // namespace
}  // namespace corvane::shell::testing
