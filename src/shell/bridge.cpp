/*
 * Checks and answers the page's bridge calls. MethodTable gathers every service's methods under
 * "service.method" names. callResultText parses a raw call, finds the method, converts the
 * arguments to their declared kinds and runs the body. answerCall and replyText wrap the outcome
 * as a {"result":...} or {"error":...} JSON text. calledName reads the method name from the raw
 * prefix without a full parse.
 */
#include "shell/bridge.h"

#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "support/text.h"

namespace corvane::shell {
namespace {

using support::fail;

// Far deeper than any call's arguments; keeps a hostile message from recursing the
// parser's callers (dump, destructors in older versions) through the stack.
constexpr int maxNesting = 512;

// Counts open brackets outside strings on the raw text. A backslash skips the next character, so
// an escaped quote does not end a string.
bool nestedTooDeeply(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxNesting) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Numbers, booleans and null appear as themselves. Texts and containers appear only by kind, so
// their content never shows in an error message.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.dump();
    case Json::value_t::string:
      return "a text";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "an unknown value";
  }
}

std::string_view kindName(ArgKind kind) {
  switch (kind) {
    case ArgKind::Integer:
      return "an integer";
    case ArgKind::Number:
      return "a number";
    case ArgKind::Boolean:
      return "a boolean";
    case ArgKind::String:
      return "a text";
    case ArgKind::Any:
      return "any value";
  }
  return "a value";
}

// The value as the method reads it, or nothing when it is not of the kind.
std::optional<Json> asKind(ArgKind kind, const Json& value) {
  switch (kind) {
    case ArgKind::Integer:
      if (value.is_number_integer() && !value.is_number_unsigned()) return value;
      // The JSON parser stores non-negative integers as unsigned, so 5 arrives here. Values above
      // 2^63−1, such as 18446744073709551615, are refused rather than wrapped.
      if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
          return Json(static_cast<std::int64_t>(value.get<std::uint64_t>()));
        }
        return std::nullopt;
      }
      // A float such as 3.0 becomes the integer 3. The values 3.5, NaN and infinities are refused.
      if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 is exactly representable; everything below it and at or above -2^63 fits.
        constexpr double limit = 9223372036854775808.0;
        if (std::isfinite(number) && std::trunc(number) == number && number >= -limit &&
            number < limit) {
          return Json(static_cast<std::int64_t>(number));
        }
      }
      return std::nullopt;
    case ArgKind::Number:
      // Number keeps the value's own representation, so an integer stays an integer. Only
      // non-finite floats are refused.
      if (value.is_number_float() && !std::isfinite(value.get<double>())) return std::nullopt;
      if (value.is_number()) return value;
      return std::nullopt;
    case ArgKind::Boolean:
      if (value.is_boolean()) return value;
      return std::nullopt;
    case ArgKind::String:
      if (value.is_string()) return value;
      return std::nullopt;
    case ArgKind::Any:
      return value;
  }
  return std::nullopt;
}

// Two parameters a and b give "2 arguments (a, b)"; one parameter a gives "1 argument (a)".
std::string expectedArguments(const Method& method) {
  const std::size_t count = method.params.size();
  if (count == 0) return "no arguments";
  std::string text = std::to_string(count) + (count == 1 ? " argument (" : " arguments (");
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += method.params[i].name;
  }
  return text + ")";
}

}  // namespace

// Takes each service's methods into a map keyed by the service name, a dot and the method name. A
// repeated full name fails the whole build, so a table never holds two bodies for one name.
support::Result<MethodTable> MethodTable::build(
    const std::vector<std::shared_ptr<Service>>& services) {
  MethodTable table;
  table.services_ = services;
  for (const std::shared_ptr<Service>& service : services) {
    const std::string prefix = service->name() + ".";
    for (Method& method : service->methods()) {
      std::string fullName = prefix + method.name;
      if (table.methods_.contains(fullName)) {
        return fail("method " + support::quote(fullName) + " is declared twice");
      }
      table.methods_.emplace(std::move(fullName), std::move(method));
    }
  }
  return table;
}

// Returns a pointer into the table, or nullptr for an unknown name.
const Method* MethodTable::find(std::string_view fullName) const {
  const auto found = methods_.find(fullName);
  return found == methods_.end() ? nullptr : &found->second;
}

// Checks the count first, then each kind in order. The body therefore receives exactly its
// declared number of values in converted form. The first bad argument ends the check and is
// numbered from 1, e.g. "a.B: argument 2 (speed) must be a number, got a text".
support::Result<Json> checkArguments(std::string_view fullName, const Method& method,
                                     const Json& args) {
  const std::string name(fullName);
  if (!args.is_array()) return fail(name + ": arguments must be an array, got " + describe(args));
  if (args.size() != method.params.size()) {
    return fail(name + ": expects " + expectedArguments(method) + ", got " +
                std::to_string(args.size()));
  }
  Json checked = Json::array();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const MethodParam& param = method.params[i];
    std::optional<Json> value = asKind(param.kind, args[i]);
    if (!value) {
      return fail(name + ": argument " + std::to_string(i + 1) + " (" + param.name + ") must be " +
                  std::string(kindName(param.kind)) + ", got " + describe(args[i]));
    }
    checked.push_back(std::move(*value));
  }
  return checked;
}

namespace {

// Texts that are not valid UTF-8 (a file name, say) are sent with replacement characters
// instead of failing the whole reply.
constexpr auto replaceBadText = Json::error_handler_t::replace;

// Dumping the message as JSON escapes any quotes and control characters it contains.
std::string errorReply(const std::string& message) {
  return "{\"error\":" + Json(message).dump(-1, ' ', false, replaceBadText) + "}";
}

// Expects [token, name, args] with an optional fourth element, the held reply number; element 0 is
// not examined here. The name stays "call" until the method name is read, so earlier failures
// carry that prefix.
support::Result<std::string> callResultText(const MethodTable& methods, std::string_view message,
                                            CallHeader* header) {
  std::string name = "call";
  try {
    // Depth is checked before parsing, so the parser never builds a value nested deeper than
    // maxNesting.
    if (nestedTooDeeply(message)) return fail("malformed call: nested too deeply");
    const Json call = Json::parse(message, nullptr, /*allow_exceptions=*/false);
    if (call.is_discarded()) return fail("malformed call: not JSON");
    if (!call.is_array() || call.size() < 3 || call.size() > 4) return fail("malformed call");
    if (!call[1].is_string()) return fail("malformed call: the method name must be a text");
    if (call.size() == 4 && !call[3].is_number_unsigned()) {
      return fail("malformed call: the held reply must be a reply number");
    }
    name = call[1].get<std::string>();
    const Method* method = methods.find(name);
    if (method == nullptr) return fail("unknown method " + support::quote(name));
    // The header is written only once the method is known, so a malformed or unknown call leaves
    // it untouched.
    if (header != nullptr) {
      header->method = name;
      // Without a fourth element, the held reply is CallId 0.
      header->heldReply = CallId{call.size() == 4 ? call[3].get<std::uint64_t>() : 0};
    }
    support::Result<Json> args = checkArguments(name, *method, call[2]);
    if (!args) return std::unexpected(std::move(args.error()));
    // The body's result is already JSON text, which answerCall splices in unchanged.
    return method->body(*args);
  } catch (const std::exception& error) {
    // Nothing may escape a worker thread; a throwing method is a failed call.
    return fail(name + ": " + error.what());
  } catch (...) {
    return fail(name + ": failed");
  }
}

}  // namespace

// The answer is always a JSON object text. If building it throws, the result is an error reply
// instead.
std::string answerCall(const MethodTable& methods, std::string_view message, CallHeader* header) {
  support::Result<std::string> result = callResultText(methods, message, header);
  try {
    if (!result) return errorReply(result.error().message());
    return "{\"result\":" + *result + "}";
  } catch (const std::exception& error) {
    return errorReply(std::string("cannot send the reply: ") + error.what());
  }
}

// Reads only a prefix of the exact form ["token","name", with no whitespace and no escapes in
// either text; anything else gives "". For example, ["t","a.B",[1]] gives "a.B", but [
// "t","a.B",[1]] gives "".
std::string calledName(std::string_view message) {
  // A text without escapes at the start of `rest`, which then starts after it.
  const auto plainText = [](std::string_view& rest) -> std::optional<std::string_view> {
    if (!rest.starts_with('"')) return std::nullopt;
    const std::size_t end = rest.find_first_of("\"\\", 1);
    // A backslash before the closing quote means the text has escapes, which this reader does not
    // decode, so it gives up.
    if (end == std::string_view::npos || rest[end] != '"') return std::nullopt;
    const std::string_view text = rest.substr(1, end - 1);
    rest.remove_prefix(end + 1);
    return text;
  };
  std::string_view rest = message;
  if (!rest.starts_with('[')) return {};
  rest.remove_prefix(1);
  if (!plainText(rest) || !rest.starts_with(',')) return {};  // the token
  rest.remove_prefix(1);
  const std::optional<std::string_view> name = plainText(rest);
  if (!name || !rest.starts_with(',')) return {};
  return std::string(*name);
}

// Finds the method without the full parse that callResultText does. It returns nullptr when the
// prefix is unreadable or the name is unknown.
const Method* calledMethod(const MethodTable& methods, std::string_view message) {
  const std::string name = calledName(message);
  return name.empty() ? nullptr : methods.find(name);
}

// Dumps an already built result, replacing invalid UTF-8. Any exception while formatting becomes
// an error reply.
std::string replyText(const support::Result<Json>& answer) {
  try {
    if (answer) return "{\"result\":" + answer->dump(-1, ' ', false, replaceBadText) + "}";
    return errorReply(answer.error().message());
  } catch (const std::exception& error) {
    return errorReply(std::string("cannot send the reply: ") + error.what());
  }
}

}  // namespace corvane::shell
