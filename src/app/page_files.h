// The page's files (frontend/dist) compiled into the executable as a GResource bundle.
#pragma once

#include "shell/application.h"

namespace corvane::app {

// The resource folder holding index.html.
inline constexpr const char kPageResourceRoot[] = "/app/corvane/page";

// Registers the bundle with GIO (once per process) and names it for the shell's server.
shell::PageAssets embeddedPage();

}  // namespace corvane::app
