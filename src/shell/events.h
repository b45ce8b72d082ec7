// Named events from native code to the page, each with one JSON payload.
#pragma once

#include <string_view>

#include "shell/service.h"

namespace corvane::shell {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Safe from any thread and never blocks on the page: the event is handed to the GTK
  // thread and delivered to the page's subscribers of `name`. Events emitted while no page
  // is loaded (before the first, or while a page is loaded again) wait for the next page;
  // the page's bridge keeps the last one of a name that no one listens to yet for its
  // first subscriber.
  virtual void emit(std::string_view name, const Json& payload) = 0;
};

}  // namespace corvane::shell
