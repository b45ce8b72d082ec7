/*
 * Tests the bridge between the page and the services: building a MethodTable from services,
 * answering a call message with a reply text, reading a call's method name from the start of a
 * message, and writing replies. A call message is a JSON array of a token, the full method name,
 * the argument array and, optionally, the number of a reply the page holds. answerCall checks the
 * name and each argument against the method's declared kinds before the body runs, and answers
 * with an object that has one key, "result" or "error". Most cases go through replyOutcome, so one
 * table can state the expected result or the expected error text.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace corvane::shell {
namespace {

// A service whose name and methods are fixed when it is built; startup and shutdown do nothing, so
// a method table can be built and called without starting anything.
class FixedService : public Service {
 public:
  explicit FixedService(std::string name, std::vector<Method> methods)
      : name_(std::move(name)), methods_(std::move(methods)) {}
  std::string name() const override { return name_; }
  support::Status startup(std::stop_token) override { return {}; }
  void shutdown() override {}
  std::vector<Method> methods() override { return methods_; }

 private:
  std::string name_;
  std::vector<Method> methods_;
};

// The body returns its arguments unchanged, so a successful reply shows the arguments as they
// stand after checking; for example, 1024.0 sent for an Integer comes back as 1024.
Method echo(std::string name, std::vector<MethodParam> params) {
  return Method{std::move(name), std::move(params),
                [](const Json& args) -> support::Result<Json> { return args; }};
}

// Every method is registered under "main.MixerService", so the page calls it as
// "main.MixerService.Seek" and so on. The table has one method for each ArgKind, one with no
// parameters, one that fails, one that throws, and two whose bodies return JsonText. value()
// expects the build to succeed, which it does here because all the names differ.
MethodTable table() {
  std::vector<Method> methods = {
      echo("Seek", {{"frame", ArgKind::Integer}}),
      echo("SetTrackGain", {{"trackID", ArgKind::Integer}, {"gain", ArgKind::Number}}),
      echo("SetTrackMute", {{"trackID", ArgKind::Integer}, {"muted", ArgKind::Boolean}}),
      echo("Named", {{"text", ArgKind::String}}),
      echo("Anything", {{"value", ArgKind::Any}}),
      echo("GetState", {}),
      Method{
          "Fail",
          {},
          [](const Json&) -> support::Result<Json> { return support::fail("track 7 not found"); }},
      Method{"Throw",
             {},
             [](const Json&) -> support::Result<Json> { throw std::runtime_error("boom"); }},
      Method{.name = "Written",
             .params = {{"value", ArgKind::Any}},
             .body = [](const Json& args) -> support::Result<JsonText> {
               // The body writes the result's JSON text itself, and the reply must embed that text
               // unchanged; the "Written" case expects exactly {"written":[1,"é"]}.
               return JsonText{"{\"written\":" + args[0].dump() + "}"};
             }},
      Method{.name = "WriteFail",
             .body = [](const Json&) -> support::Result<JsonText> {
               return support::fail("disk full");
             }},
  };
  auto service = std::make_shared<FixedService>("main.MixerService", std::move(methods));
  return MethodTable::build({service}).value();
}

// Puts the name between quotes without escaping it, so a name that holds a quote or a backslash
// must be passed already escaped, as the "\\n" case does.
std::string message(const std::string& name, const std::string& args) {
  return "[\"token\",\"" + name + "\"," + args + "]";
}

struct CallCase {
  std::string message;
  // The arguments the method sees, as JSON text, or the error text.
  std::string expected;
  // true: expected is the result's JSON text; false: expected is the error text without the
  // "error: " prefix.
  bool ok;
};

// gtest prints a failing parameter through this; the output is cut to 60 characters because one
// message is 100000 brackets long.
void PrintTo(const CallCase& c, std::ostream* out) {
  *out << c.message.substr(0, 60);
}

class AnswerCall : public testing::TestWithParam<CallCase> {};

// The reply's result, or its error text after "error: ".
std::string replyOutcome(const std::string& reply) {
  // Json::parse throws on text that is not JSON, which fails the test, so every reply, including
  // an error reply, must be valid JSON.
  const Json parsed = Json::parse(reply);
  // Any extra key, or the lack of both keys, shows up as a mismatch that quotes the whole reply.
  if (parsed.size() != 1) return "not one key: " + reply;
  if (parsed.contains("result")) return parsed["result"].dump();
  return "error: " + parsed["error"].get<std::string>();
}

// Compares the raw text, so this is true only when "result" is the first key and nothing comes
// before it.
bool answered(const std::string& reply) {
  return reply.starts_with("{\"result\":");
}

TEST_P(AnswerCall, ChecksBeforeTheMethodRuns) {
  // static: the table is built once and shared by every parameter.
  static const MethodTable methods = table();
  const CallCase& c = GetParam();
  EXPECT_EQ(replyOutcome(answerCall(methods, c.message)), (c.ok ? "" : "error: ") + c.expected)
      << c.message;
}

const std::string seek = "main.MixerService.Seek";

// Integers accept whole floats (1e3 gives 1000) and reach up to 9223372036854775807; one more is
// refused. Error texts number arguments from 1 and name the parameter. An error the method returns
// reaches the page unprefixed ("track 7 not found"), while a thrown exception is prefixed with the
// method name. A missing name, a name that is not a string, nesting too deep and a held reply that
// is not a non-negative integer are each refused as a malformed call.
INSTANTIATE_TEST_SUITE_P(
    Calls, AnswerCall,
    testing::Values(
        CallCase{message(seek, "[1024]"), "[1024]", true},
        CallCase{message(seek, "[-5]"), "[-5]", true},
        // A whole number sent as a float is an integer; one with a fraction is not.
        CallCase{message(seek, "[1024.0]"), "[1024]", true},
        CallCase{message(seek, "[1e3]"), "[1000]", true},
        CallCase{message(seek, "[1.5]"), seek + ": argument 1 (frame) must be an integer, got 1.5",
                 false},
        CallCase{message(seek, "[9223372036854775807]"), "[9223372036854775807]", true},
        CallCase{message(seek, "[9223372036854775808]"),
                 seek + ": argument 1 (frame) must be an integer, got 9223372036854775808", false},
        CallCase{message(seek, "[1e300]"),
                 seek + ": argument 1 (frame) must be an integer, got 1e+300", false},
        CallCase{message(seek, "[\"12\"]"),
                 seek + ": argument 1 (frame) must be an integer, got a text", false},
        CallCase{message(seek, "[null]"),
                 seek + ": argument 1 (frame) must be an integer, got null", false},
        CallCase{message(seek, "[]"), seek + ": expects 1 argument (frame), got 0", false},
        CallCase{message(seek, "[1,2]"), seek + ": expects 1 argument (frame), got 2", false},
        CallCase{message(seek, "{\"frame\":1}"),
                 seek + ": arguments must be an array, got an object", false},
        CallCase{message(seek, "7"), seek + ": arguments must be an array, got 7", false},
        CallCase{message("main.MixerService.SetTrackGain", "[0, 0.5]"), "[0,0.5]", true},
        CallCase{message("main.MixerService.SetTrackGain", "[0, 2]"), "[0,2]", true},
        CallCase{message("main.MixerService.SetTrackGain", "[0, true]"),
                 "main.MixerService.SetTrackGain: argument 2 (gain) must be a number, got true",
                 false},
        CallCase{message("main.MixerService.SetTrackMute", "[1, true]"), "[1,true]", true},
        CallCase{message("main.MixerService.SetTrackMute", "[1, 1]"),
                 "main.MixerService.SetTrackMute: argument 2 (muted) must be a boolean, got 1",
                 false},
        CallCase{message("main.MixerService.Named", "[\"a\\u00e9\"]"), "[\"a\xc3\xa9\"]", true},
        CallCase{message("main.MixerService.Named", "[[]]"),
                 "main.MixerService.Named: argument 1 (text) must be a text, got an array", false},
        CallCase{message("main.MixerService.Anything", "[{\"a\":[null]}]"), "[{\"a\":[null]}]",
                 true},
        CallCase{message("main.MixerService.GetState", "[]"), "[]", true},
        CallCase{message("main.MixerService.GetState", "[0]"),
                 "main.MixerService.GetState: expects no arguments, got 1", false},
        CallCase{message("main.MixerService.Fail", "[]"), "track 7 not found", false},
        CallCase{message("main.MixerService.Throw", "[]"), "main.MixerService.Throw: boom", false},
        // A result the method wrote itself reaches the page as written.
        CallCase{message("main.MixerService.Written", "[[1,\"\\u00e9\"]]"),
                 "{\"written\":[1,\"\xc3\xa9\"]}", true},
        CallCase{message("main.MixerService.Written", "[]"),
                 "main.MixerService.Written: expects 1 argument (value), got 0", false},
        CallCase{message("main.MixerService.WriteFail", "[]"), "disk full", false},
        CallCase{message("main.MixerService.Nope", "[]"),
                 "unknown method \"main.MixerService.Nope\"", false},
        CallCase{message("main.MixerService.\\n", "[]"), "unknown method \"main.MixerService.\\n\"",
                 false},
        CallCase{"[\"token\",7,[]]", "malformed call: the method name must be a text", false},
        CallCase{"[\"token\",null,[]]", "malformed call: the method name must be a text", false},
        CallCase{"[\"token\",\"x\"]", "malformed call", false},
        CallCase{"{}", "malformed call", false}, CallCase{"", "malformed call: not JSON", false},
        CallCase{"[\"token\",\"x\",[1,]", "malformed call: not JSON", false},
        CallCase{"[\"token\",\"\\ud800\",[]]", "malformed call: not JSON", false},
        CallCase{std::string(100000, '['), "malformed call: nested too deeply", false},
        // The page may add the number of the earlier reply it holds.
        CallCase{"[\"token\",\"main.MixerService.Seek\",[3],17]", "[3]", true},
        CallCase{"[\"token\",\"main.MixerService.Seek\",[3],-1]",
                 "malformed call: the held reply must be a reply number", false},
        CallCase{"[\"token\",\"main.MixerService.Seek\",[3],1.5]",
                 "malformed call: the held reply must be a reply number", false},
        CallCase{"[\"token\",\"main.MixerService.Seek\",[3],\"17\"]",
                 "malformed call: the held reply must be a reply number", false},
        CallCase{"[\"token\",\"main.MixerService.Seek\",[3],1,2]", "malformed call", false}));

// Known: the method name is filled in even when its arguments are refused. Unknown: the method
// stays empty. The held reply is taken from a fourth element; when there is none it is 0.
TEST(AnswerCall, ReportsTheMethodAndTheHeldReplyOfAKnownMethodOnly) {
  const MethodTable methods = table();
  CallHeader header;
  ASSERT_TRUE(
      answered(answerCall(methods, "[\"t\",\"main.MixerService.GetState\",[],42]", &header)));
  EXPECT_EQ(header.method, "main.MixerService.GetState");
  EXPECT_EQ(header.heldReply, CallId{42});
  // Reset between calls so that each check sees only what the latest call wrote.
  header = {};
  ASSERT_TRUE(answered(answerCall(methods, message("main.MixerService.GetState", "[]"), &header)));
  EXPECT_EQ(header.method, "main.MixerService.GetState");
  EXPECT_EQ(header.heldReply, CallId{0});
  header = {};
  ASSERT_FALSE(answered(answerCall(methods, "[\"t\",\"main.MixerService.Nope\",[],42]", &header)));
  EXPECT_EQ(header.method, "");
  ASSERT_FALSE(answered(answerCall(methods, message("main.MixerService.Seek", "[]"), &header)));
  EXPECT_EQ(header.method, "main.MixerService.Seek");
}

// calledMethod gives a method only when the message starts exactly as the page's script writes it:
// the token with no escapes, no spaces, and the name unescaped, followed by a comma. Anything else
// gives nullptr and is left to answerCall. Only that start is read, so a megabyte of brackets
// after it does not matter.
TEST(CalledMethod, NamesTheKnownMethodAtTheStartOfTheMessageOnly) {
  const MethodTable methods = table();
  const Method* seek = methods.find("main.MixerService.Seek");
  ASSERT_NE(seek, nullptr);
  const struct {
    std::string message;
    const Method* method;
  } cases[] = {
      {message("main.MixerService.Seek", "[3]"), seek},
      {"[\"t\",\"main.MixerService.Seek\",[3],42]", seek},
      // The rest of the message is answerCall's to check.
      {message("main.MixerService.Seek", "[\"x\"]"), seek},
      {"[\"t\",\"main.MixerService.Seek\",[3],\"17\"]", seek},
      {"[\"t\",\"main.MixerService.Seek\",[" + std::string(1 << 20, '[') + "]", seek},
      {message("main.MixerService.Nope", "[]"), nullptr},
      {"[\"t\",7,[]]", nullptr},
      {"[\"t\",\"main.MixerService.Seek\"]", nullptr},
      // Written otherwise than the page's script writes: left to answerCall.
      {"[\"t\", \"main.MixerService.Seek\",[3]]", nullptr},
      {"[\"t\",\"main.MixerService.S\\u0065ek\",[3]]", nullptr},
      {"[\"t\\\"\",\"main.MixerService.Seek\",[3]]", nullptr},
      {"not json", nullptr},
      {"", nullptr},
      {std::string(100000, '['), nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calledMethod(methods, c.message), c.method) << c.message.substr(0, 60);
  }
}

// The window's thread reads the name from the start of the message alone; whatever it
// reads must be the name the full parser finds, or a call could run where its method may
// not (a waiting method on the window's thread), for every message that runs a method. Messages
// built every way the page's script could write them, and some it never would.
TEST(CalledName, AgreesWithTheFullParserWheneverItReadsAName) {
  // The names include an empty one, one with a space, one with non-ASCII letters, one with an
  // escaped quote and one ending in a backslash.
  const std::vector<std::string> names = {"main.MixerService.GetState",
                                          "a",
                                          "",
                                          "main.MixerService.GetState\u0000",
                                          "sp ace",
                                          "\u00e9t\u00e9",
                                          "quote\\\"d",
                                          "main.MixerService.GetState\\"};
  // '@' marks where the quoted name goes. The shapes add spaces, drop or cut off the arguments,
  // escape a quote in the token, and put the name inside an object or a nested array.
  const std::vector<std::string> shapes = {
      R"(["t",@,[]])", R"(["t",@,[],3])", R"([ "t",@,[]])",   R"(["t", @,[]])", R"(["t",@ ,[]])",
      R"(["t",@])",    R"(["t",@,)",      R"(["t\"x",@,[]])", R"({"t":@})",     R"(["t",[@],[]])"};
  for (const std::string& name : names) {
    for (const std::string& shape : shapes) {
      std::string text = shape;
      // The name is inserted without escaping, so "quote\\\"d" becomes a JSON escape, and a
      // trailing backslash escapes the closing quote and changes where the string ends.
      text.replace(text.find('@'), 1, "\"" + name + "\"");
      const std::string read = calledName(text);
      if (read.empty()) continue;  // left to the full parser
      // A message the full parser refuses runs no method, wherever it is answered.
      const Json parsed = Json::parse(text, nullptr, false);
      if (parsed.is_discarded() || !parsed.is_array() || parsed.size() < 3) continue;
      ASSERT_TRUE(parsed[1].is_string()) << text;
      EXPECT_EQ(read, parsed[1].get<std::string>()) << text;
    }
  }
}

// 4 << 20 is 4194304 characters in a single string argument, which must come back in full.
TEST(AnswerCall, BigArgumentsPassThrough) {
  const MethodTable methods = table();
  const std::string big(4 << 20, 'x');
  const Json reply =
      Json::parse(answerCall(methods, message("main.MixerService.Named", "[\"" + big + "\"]")));
  EXPECT_EQ(reply["result"][0].get<std::string>().size(), big.size());
}

// Two services both named "s" that each declare "A" produce "s.A" twice; build then returns an
// error that names it instead of a table.
TEST(MethodTable, RefusesANameDeclaredTwice) {
  auto one = std::make_shared<FixedService>("s", std::vector<Method>{echo("A", {})});
  auto two = std::make_shared<FixedService>("s", std::vector<Method>{echo("A", {})});
  const support::Result<MethodTable> built = MethodTable::build({one, two});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "method \"s.A\" is declared twice");
}

// A value is wrapped as {"result":...} and a failure as {"error":...}, with the error text escaped
// as a JSON string.
TEST(ReplyText, CarriesResultOrErrorAndSurvivesBrokenText) {
  EXPECT_EQ(replyText(Json{{"ready", true}}), "{\"result\":{\"ready\":true}}");
  EXPECT_EQ(replyText(Json()), "{\"result\":null}");
  EXPECT_EQ(replyText(support::fail("say \"no\"")), "{\"error\":\"say \\\"no\\\"\"}");
  // A file name that is not UTF-8 must not lose the whole answer.
  EXPECT_EQ(replyText(Json(std::string("a\xff"))), "{\"result\":\"a\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace corvane::shell
