// Named events from native code to the page, each with one JSON payload.
#pragma once

#include <string_view>

#include "shell/service.h"

namespace corvane::shell {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Safe from any thread and never blocks on the page: the event is handed to the GTK
  // thread and delivered to the page's subscribers of `name`. Events emitted before the
  // page has loaded are dropped.
  virtual void emit(std::string_view name, const Json& payload) = 0;
};

}  // namespace corvane::shell
