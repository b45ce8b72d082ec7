// What keeps exceptions inside the library, shared by the controller and the updater.
#pragma once

#include <exception>
#include <new>
#include <string>

#include "support/error.h"

namespace mendrel {

// Runs `body`, turning an exception into an error value: none may leave the library.
template <typename F>
auto guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return corvane::support::fail("out of memory");
  } catch (const std::exception& error) {
    return corvane::support::fail(std::string("unexpected failure: ") + error.what());
  }
}

}  // namespace mendrel
