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
  // The policy of the page's own meta tag, sent as a header too: it then holds from the
  // first byte of every file, whatever the file itself says.
  return {.resourceRoot = kPageResourceRoot,
          .contentSecurityPolicy =
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
              "connect-src 'self'; font-src 'self'; object-src 'none'; base-uri 'none'; "
              "form-action 'none'"};
}

}  // namespace corvane::app
