#include "app/page_files.h"

#include <mutex>

// The bundle compiled from frontend/dist (see CMakeLists.txt).
#include "corvane_page.h"

namespace corvane::app {

shell::PageAssets embeddedPage() {
  // Registered by hand rather than by a constructor in the generated file: a constructor
  // in a static library is dropped by the linker when nothing else refers to its object.
  static std::once_flag registered;
  std::call_once(registered, [] { corvane_page_register_resource(); });
  return {.resourceRoot = kPageResourceRoot};
}

}  // namespace corvane::app
