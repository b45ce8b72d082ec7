// The desktop shell: one GTK application with one WebKit window showing the embedded
// page, an ordered list of services the page calls through the bridge, named events,
// and file dialogs. It knows nothing of what the services do.
//
// The page sees the bridge as `window.corvane`, injected before the page's own script:
//   window.corvane.call("main.MixerService.Seek", [1024]) -> Promise of the result
//   window.corvane.on("update-state", payload => ...)      -> function ending the subscription
// A failed call rejects with an Error whose message holds the native error's text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/dialogs.h"
#include "shell/events.h"
#include "shell/service.h"
#include "support/error.h"

namespace corvane::shell {

// Page files compiled into the executable as a GResource bundle: `resourceRoot` is the
// resource folder that holds index.html ("/app/corvane/page").
struct PageAssets {
  std::string resourceRoot;
};

struct ApplicationOptions {
  std::string name;         // "corvane"; the application id is derived from it
  std::string description;  // "Corvane"
  std::vector<std::shared_ptr<Service>> services;  // started in this order
  PageAssets assets;
};

struct Colour {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowOptions {
  std::string title;
  int width = 800;
  int height = 600;
  std::string startPath = "/";  // a path of the page files
  Colour background;            // shown until the page paints
};

class Application {
 public:
  virtual ~Application() = default;
  // Safe from any thread.
  virtual Dialogs& dialogs() = 0;
  virtual EventEmitter& events() = 0;
  // Runs the GTK main loop on the calling thread: starts the services in order, opens
  // the window at its start path, and returns when the window has closed and the services
  // are shut down. An error names what failed ("service main.MixerService: ...", "cannot
  // open a display ...").
  virtual support::Status run(const WindowOptions& window) = 0;
};

// Creates the application without touching GTK yet, so the caller can hand
// dialogs()/events() to its services before run().
std::unique_ptr<Application> createApplication(ApplicationOptions options);

}  // namespace corvane::shell
