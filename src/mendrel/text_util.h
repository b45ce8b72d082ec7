// Small helpers shared by the controller and the service.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "support/error.h"

namespace mendrel {

// The text without leading and trailing white space.
std::string trimSpace(std::string_view text);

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
