// The desktop shell: one GTK application with one WebKit window showing the embedded
// page, an ordered list of services the page calls through the bridge, named events,
// and file dialogs. It knows nothing of what the services do.
//
// The page sees the bridge as `window.corvane`, injected before the page's own script:
//   window.corvane.call("main.MixerService.Seek", [1024]) -> Promise of the result
//   window.corvane.on("update-state", payload => ...)      -> function ending the subscription
// A failed call rejects with an Error whose message holds the native error's text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dialogs.h"
#include "shell/events.h"
#include "shell/service.h"
#include "shell/window_options.h"
#include "support/error.h"

namespace corvane::shell {

// Page files compiled into the executable as a GResource bundle: `resourceRoot` is the
// resource folder that holds index.html ("/app/corvane/page").
struct PageAssets {
  std::string resourceRoot;
  // Sent with every page file as its Content-Security-Policy header; empty: none.
  std::string contentSecurityPolicy = {};
};

struct ApplicationOptions {
  std::string name;         // "corvane"; the application id is derived from it
  std::string description;  // "Corvane"
  std::vector<std::shared_ptr<Service>> services;  // started in this order
  PageAssets assets;
  // Files dropped on the window: local paths in the order dropped, or the address of an
  // item that is no local file. Runs on a worker thread (it may load what was dropped).
  // Unset: the window takes no drops.
  std::function<void(std::vector<std::string> dropped)> filesDropped = {};
};

class Application {
 public:
  virtual ~Application() = default;
  // Safe from any thread.
  virtual Dialogs& dialogs() = 0;
  virtual EventEmitter& events() = 0;
  // Runs the GTK main loop on the calling thread: opens the window at its start path at
  // once while the services start in order on a thread of their own (a call to a service
  // waits until it has started), and returns when the window has closed and the services
  // are shut down. An error names what failed ("service main.MixerService: ...", "cannot
  // open a display ..."). Closing never waits more than a few seconds for a service or a
  // call that hangs (it names what it left behind), except for work that a service says
  // must finish (Service::mustFinish).
  virtual support::Status run(const WindowOptions& window) = 0;

  // Safe from any thread: closes the window, which ends run() as the user closing it would.
  // Nothing happens when the window is not open.
  virtual void quit() = 0;

  // For tests and benchmarks, from any thread but the GTK one: runs `body` as the body of
  // an async function in the page's top frame, once the page has finished loading, and
  // gives its result as JSON (null for undefined). Fails when the script throws or
  // rejects (with its message), when no page is loaded within `timeout`, or when the
  // application is not running.
  virtual support::Result<Json> evaluateScript(std::string_view body,
                                               std::chrono::milliseconds timeout) = 0;
};

// Creates the application without touching GTK yet, so the caller can hand
// dialogs()/events() to its services before run().
std::unique_ptr<Application> createApplication(ApplicationOptions options);

// How main() ends after run() has returned: flushes standard output and error and ends the
// process with `status` at once, without static destructors. Worker threads of page calls
// that can no longer be answered (a service still blocked in a call) may be alive then;
// they must neither keep the process alive nor run into destroyed globals.
[[noreturn]] void endProcess(int status);

}  // namespace corvane::shell
