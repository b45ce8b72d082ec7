// What the shell asks of a native service: a name the page calls it by, start-up and
// shutdown hooks, and methods with declared argument kinds. The shell checks every call's
// arguments against the method's kinds before the service sees them, so a method body can
// read its arguments without checking them again.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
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

struct Method {
  std::string name;  // "Seek"
  std::vector<MethodParam> params = {};
  // Runs on one of the shell's worker threads with arguments already checked. The result
  // reaches the page as JSON (null for none); an error as a failed call carrying its text.
  std::function<support::Result<Json>(const Json& args)> call = {};
  // Set instead of `call` by a method that writes its result itself: one whose result is
  // large and mostly the same from call to call (the mixer state, polled twenty times a
  // second, carries every track's waveform) can write it from texts it keeps rather than
  // have the whole tree built and written at every call.
  std::function<support::Result<JsonText>(const Json& args)> write = {};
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
