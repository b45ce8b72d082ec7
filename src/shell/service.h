// What the shell asks of a native service: a name the page calls it by, start-up and
// shutdown hooks, and methods with declared argument kinds. The shell checks every call's
// arguments against the method's kinds before the service sees them, so a method body can
// read its arguments without checking them again.
#pragma once

#include <concepts>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <type_traits>
#include <vector>

#include "support/error.h"

namespace corvane::shell {

// Object keys keep the order in which they were set.
using Json = nlohmann::ordered_json;

// The kind of one positional argument. An Integer accepts a JSON integer, or a JSON
// number without a fraction that fits in 64 bits; a Number accepts any finite JSON number.
enum class ArgKind { Integer, Number, Boolean, String, Any };

struct MethodParam {
  std::string name;  // used in messages about a bad argument ("frame", "trackID")
  ArgKind kind;
};

// A result that the method has written as JSON text itself.
struct JsonText {
  std::string text;  // exactly one JSON value
};

// A method's body: given its checked arguments, the result as JSON text. Made from a
// function that answers with a JSON value, or from one that writes its result as JSON text
// itself (a result that is large and mostly the same from call to call, such as the mixer
// state polled twenty times a second, can be written from texts the service keeps rather
// than built and written as a whole tree at every call). There is no body-less method.
class MethodBody {
 public:
  template <typename F>
  requires(!std::same_as<std::remove_cvref_t<F>, MethodBody> && std::invocable<F&, const Json&>)
      MethodBody(F body)  // NOLINT(google-explicit-constructor): methods are written as tables
      : run_(asText(std::move(body))) {}

  // The reply's JSON text, or the method's error. An error of the body itself (a JSON
  // value that cannot be written) is a failed call too.
  support::Result<std::string> operator()(const Json& args) const { return run_(args); }

 private:
  using Run = std::function<support::Result<std::string>(const Json&)>;

  template <typename F>
  static Run asText(F body) {
    using Answer = std::invoke_result_t<F&, const Json&>;
    if constexpr (std::same_as<Answer, support::Result<JsonText>>) {
      return [body = std::move(body)](const Json& args) -> support::Result<std::string> {
        support::Result<JsonText> written = body(args);
        if (!written) return std::unexpected(std::move(written.error()));
        return std::move(written->text);
      };
    } else {
      return [body = std::move(body)](const Json& args) -> support::Result<std::string> {
        support::Result<Json> value = body(args);
        if (!value) return std::unexpected(std::move(value.error()));
        try {
          // Texts that are not valid UTF-8 (a file name, say) are sent with replacement
          // characters instead of failing the whole reply.
          return value->dump(-1, ' ', false, Json::error_handler_t::replace);
        } catch (const std::exception& error) {
          return support::fail(std::string("cannot send the reply: ") + error.what());
        }
      };
    }
  }

  Run run_;
};

struct Method {
  std::string name;  // "Seek"
  std::vector<MethodParam> params = {};
  // Runs on one of the shell's worker threads with arguments already checked. The result
  // reaches the page as JSON (null for none); an error as a failed call carrying its text.
  MethodBody body;
  // Answered on the window's thread as the call arrives, instead of on a worker: for a
  // method that never waits (it reads a state under a short lock) and is called many times
  // a second, where starting a thread and coming back to the window costs more than the
  // answer. A method that may wait (a dialog, a device, a file) must leave this unset: it
  // would freeze the window.
  bool onWindowThread = false;
};

class Service {
 public:
  virtual ~Service() = default;
  // The name the page calls the service by: "main.MixerService" makes its method Seek
  // "main.MixerService.Seek".
  virtual std::string name() const = 0;
  // Called in registration order on a thread of the shell's while the window opens; a
  // page call to the service waits until it has returned. `stop` is cancelled when the
  // application ends. An error ends the run, named after the service.
  virtual support::Status startup(std::stop_token stop) = 0;
  // Called once when the application quits, in registration order, for every service
  // whose start-up has completed.
  virtual void shutdown() = 0;
  // What the service is doing that must not be cut off when the process ends (an update
  // being installed), or empty. The process waits for it after the shutdown hooks.
  virtual std::string mustFinish() const { return {}; }
  virtual std::vector<Method> methods() = 0;
};

}  // namespace corvane::shell
