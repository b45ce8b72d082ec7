// What the update library needs of the desktop shell, and what it offers it: a service
// with start-up and shutdown hooks and methods called by name, and a sink for named
// events with one payload. The shell implements the sink and drives the service; the
// library knows nothing else about it.
#pragma once

#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace mendrel {

// Object keys keep the order in which they were set, so records keep their documented
// key order on the way to the page.
using Json = nlohmann::ordered_json;

// What the shell knows about a service when it starts it.
struct ServiceOptions {
  std::string Name;
};

class Service {
 public:
  virtual ~Service() = default;
  // The name under which the page calls the service's methods ("<name>.<method>").
  virtual std::string ServiceName() const = 0;
  // Called in registration order when the application starts; `context` is stopped when
  // the application ends.
  virtual corvane::support::Status ServiceStartup(std::stop_token context,
                                                  const ServiceOptions& options) = 0;
  // Called when the application ends.
  virtual corvane::support::Status ServiceShutdown() = 0;
  virtual std::vector<std::string> MethodNames() const = 0;
  // Calls one method with its positional arguments (a JSON array). The result is the
  // method's JSON value (null for none); an error reaches the page as a failed call
  // carrying the error's text. Methods may be called from several threads at once.
  virtual corvane::support::Result<Json> CallMethod(std::string_view method,
                                                    const Json& arguments) = 0;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends the event `name` with one payload to the page; may be called from any thread.
  virtual void Emit(std::string_view name, const Json& payload) = 0;
};

}  // namespace mendrel
