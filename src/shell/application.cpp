// The application's life: the services started beside the window, the window opened at
// once, events and scripts for the page, and an exit that never hangs on what still waits.
#include "shell/application.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/call_dispatch.h"
#include "shell/dispatcher.h"
#include "shell/file_dialogs.h"
#include "shell/gobject_ptr.h"
#include "shell/page_scheme.h"
#include "shell/page_script.h"
#include "shell/page_view.h"
#include "shell/service_starter.h"
#include "support/log.h"
#include "support/text.h"

namespace corvane::shell {
namespace {

using support::fail;
using Clock = std::chrono::steady_clock;

// How long closing waits for the services' shutdown hooks and the calls still running
// before it leaves them behind: the process is gone within 3 s of the window closing.
constexpr auto exitPatience = std::chrono::milliseconds(2000);
// Events kept for a page that is not loaded yet; beyond this the oldest go.
constexpr std::size_t maxWaitingEvents = 64;

// Letters and digits of the name, lower case: the page's URI scheme and the last element
// of the application id.
std::string plainName(std::string_view name) {
  std::string plain;
  for (const char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      plain += c;
    } else if (c >= 'A' && c <= 'Z') {
      plain += static_cast<char>(c - 'A' + 'a');
    }
  }
  if (plain.empty() || (plain.front() >= '0' && plain.front() <= '9')) plain.insert(0, "app");
  return plain;
}

std::string displayProblem() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
  }
  std::string text = "cannot open a display";
  if (display != nullptr && *display != '\0') text += " (DISPLAY=" + std::string(display) + ")";
  if (wayland != nullptr && *wayland != '\0') {
    text += " (WAYLAND_DISPLAY=" + std::string(wayland) + ")";
  }
  return text;
}

// Runs `work` on a thread of its own and waits for it until `deadline`; false when it was
// left running.
bool runUntil(std::function<void()> work, Clock::time_point deadline) {
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  try {
    std::thread([done, work = std::move(work)] {
      try {
        work();
      } catch (...) {
        support::logLine("shell: a shutdown hook failed");
      }
      std::lock_guard lock(done->mutex);
      done->done = true;
      done->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock lock(done->mutex);
  return done->changed.wait_until(lock, deadline, [&] { return done->done; });
}

// One evaluateScript request.
struct Evaluation {
  std::string body;
  std::promise<support::Result<Json>> result;
};

class ShellApplication final : public Application, public EventEmitter {
 public:
  explicit ShellApplication(ApplicationOptions options)
      : options_(std::move(options)),
        scheme_(plainName(options_.name)),
        origin_(scheme_ + "://" + std::string(pageHost)),
        dispatcher_(std::make_shared<Dispatcher>()),
        dialogs_(dispatcher_) {}

  ~ShellApplication() override = default;

  Dialogs& dialogs() override { return dialogs_; }
  EventEmitter& events() override { return *this; }
  support::Status run(const WindowOptions& window) override;
  void quit() override;
  support::Result<Json> evaluateScript(std::string_view body,
                                       std::chrono::milliseconds timeout) override;
  void emit(std::string_view name, const Json& payload) override;

 private:
  void activate(GtkApplication* app);
  void onWindowGone();
  void onLoadChanged(WebKitLoadEvent event, bool ownPage);
  void onFilesDropped(std::vector<std::string> dropped);
  void startEvaluation(const std::shared_ptr<Evaluation>& evaluation);
  void deliver(const std::string& script);
  void closeServices(Clock::time_point deadline);

  ApplicationOptions options_;
  const std::string scheme_;
  const std::string origin_;
  std::shared_ptr<Dispatcher> dispatcher_;
  FileDialogs dialogs_;
  std::stop_source stop_;
  bool ran_ = false;
  WindowOptions windowOptions_;
  std::string token_;
  std::shared_ptr<ServiceStarter> starter_;
  std::unique_ptr<CallDispatch> calls_;

  std::mutex failureMutex_;
  std::optional<support::Error> startFailure_;  // guarded by failureMutex_

  // Window thread only.
  std::unique_ptr<PageView> page_;
  bool pageLoaded_ = false;
  std::deque<std::string> waitingEvents_;
  std::vector<std::shared_ptr<Evaluation>> waitingForLoad_;
};

support::Status ShellApplication::run(const WindowOptions& window) {
  if (ran_) return fail("the application has already run");
  ran_ = true;
  windowOptions_ = window;
  // Before anything else: without a display there is nothing to show, and no service
  // should start only to be shut down again.
  if (!gtk_init_check(nullptr, nullptr)) return fail(displayProblem());
  const std::string applicationId = "app." + scheme_;
  if (!g_application_id_is_valid(applicationId.c_str())) {
    return fail("invalid application name " + support::quote(options_.name));
  }
  token_ = newCallToken();
  support::Result<MethodTable> methods = MethodTable::build(options_.services);
  if (!methods) return std::unexpected(std::move(methods.error()));
  starter_ = std::make_shared<ServiceStarter>(options_.services, stop_.get_token());
  calls_ = std::make_unique<CallDispatch>(dispatcher_, starter_, token_);
  calls_->setMethods(std::make_shared<const MethodTable>(std::move(*methods)));

  // No single-instance lock: a restarted program must never hand itself over to the one
  // that is ending.
  auto app = GObjectPtr<GtkApplication>::adopt(
      gtk_application_new(applicationId.c_str(), G_APPLICATION_NON_UNIQUE));
  g_signal_connect(app.get(), "activate", G_CALLBACK(+[](GtkApplication* app, gpointer self) {
                     static_cast<ShellApplication*>(self)->activate(app);
                   }),
                   this);
  dispatcher_->open();
  // The window does not wait for the services: a start-up hook may wait a long time (the
  // update service's first check against a server that never answers).
  support::Status starting = starter_->start([this](support::Error error) {
    {
      std::lock_guard lock(failureMutex_);
      startFailure_ = std::move(error);
    }
    quit();
  });
  const int status = starting ? g_application_run(G_APPLICATION(app.get()), 0, nullptr) : 0;
  const Clock::time_point deadline = Clock::now() + exitPatience;
  onWindowGone();
  // Window tasks that are still queued run now; calls that never started are dropped.
  dispatcher_->close();
  calls_->dropAll();
  closeServices(deadline);
  if (!starting) return starting;
  {
    std::lock_guard lock(failureMutex_);
    if (startFailure_) return fail(*startFailure_);
  }
  if (status != 0) return fail("the application ended with status " + std::to_string(status));
  return {};
}

void ShellApplication::closeServices(Clock::time_point deadline) {
  ServiceStarter::Progress progress = starter_->finish();
  std::vector<std::string> abandoned;
  if (progress.starting) abandoned.push_back("the start-up of " + *progress.starting);
  for (const std::shared_ptr<Service>& service : progress.started) {
    if (!runUntil([service] { service->shutdown(); }, deadline)) {
      abandoned.push_back("the shutdown of " + service->name());
    }
  }
  stop_.request_stop();
  for (std::string& call : dispatcher_->busyWith()) abandoned.push_back(std::move(call));
  if (!abandoned.empty()) {
    std::string line = "shell: closing without waiting for ";
    for (std::size_t i = 0; i < abandoned.size(); ++i) {
      line += (i == 0 ? "" : ", ") + abandoned[i];
    }
    support::logLine(line);
  }
  // What must not be cut off is waited for, however long it takes.
  for (const std::shared_ptr<Service>& service : progress.started) {
    std::string said;
    for (std::string what = service->mustFinish(); !what.empty(); what = service->mustFinish()) {
      if (what != said) support::logLine("shell: waiting for " + what + " before closing");
      said = what;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

void ShellApplication::activate(GtkApplication* app) {
  if (page_ != nullptr) {
    gtk_window_present(page_->window());
    return;
  }
  PageViewHooks hooks{
      .call = [this](JSCValue* message,
                     WebKitScriptMessageReply* reply) { calls_->receive(message, reply); },
      .loadChanged = [this](WebKitLoadEvent event, bool ownPage) { onLoadChanged(event, ownPage); },
      .filesDropped = nullptr,
      .gone = [this] { onWindowGone(); },
  };
  if (options_.filesDropped) {
    hooks.filesDropped = [this](std::vector<std::string> dropped) {
      onFilesDropped(std::move(dropped));
    };
  }
  page_ = std::make_unique<PageView>(
      app, windowOptions_,
      PageViewSettings{.scheme = scheme_,
                       .origin = origin_,
                       .resourceRoot = options_.assets.resourceRoot,
                       .contentSecurityPolicy = options_.assets.contentSecurityPolicy,
                       .bridgeScript = pageScript(token_)},
      std::move(hooks));
  dialogs_.setParent(page_->window());
  page_->loadStart();
}

void ShellApplication::onWindowGone() {
  if (page_ == nullptr) return;
  pageLoaded_ = false;
  dialogs_.setParent(nullptr);
  // A caller waiting in a dialog gets "cancelled" instead of holding up the exit.
  dialogs_.cancelAll();
  for (const std::shared_ptr<Evaluation>& evaluation : waitingForLoad_) {
    evaluation->result.set_value(fail("the window has closed"));
  }
  waitingForLoad_.clear();
  // Called from the window's destroy signal: the view goes with the window, and the page
  // view object when the loop next turns (its signal handler is still on the stack).
  dispatcher_->toWindow([page = std::shared_ptr<PageView>(std::move(page_))] {});
}

void ShellApplication::quit() {
  dispatcher_->toWindow([this] {
    if (page_ == nullptr) return;
    dialogs_.cancelAll();
    page_->destroy();
  });
}

void ShellApplication::onFilesDropped(std::vector<std::string> dropped) {
  dispatcher_->toWorker("the files dropped on the window",
                        [handler = options_.filesDropped, dropped = std::move(dropped)]() mutable {
                          handler(std::move(dropped));
                        });
}

void ShellApplication::onLoadChanged(WebKitLoadEvent event, bool ownPage) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      pageLoaded_ = false;
      break;
    case WEBKIT_LOAD_COMMITTED:
      // The page that held earlier replies is gone.
      calls_->forgetPage();
      break;
    case WEBKIT_LOAD_FINISHED: {
      pageLoaded_ = ownPage;
      if (!pageLoaded_) break;
      std::deque<std::string> events = std::move(waitingEvents_);
      waitingEvents_.clear();
      for (const std::string& script : events) deliver(script);
      std::vector<std::shared_ptr<Evaluation>> waiting = std::move(waitingForLoad_);
      waitingForLoad_.clear();
      for (const std::shared_ptr<Evaluation>& evaluation : waiting) startEvaluation(evaluation);
      break;
    }
    default:
      break;
  }
}

void ShellApplication::deliver(const std::string& script) {
  webkit_web_view_evaluate_javascript(page_->view(), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void ShellApplication::emit(std::string_view name, const Json& payload) {
  std::string script;
  try {
    constexpr auto replace = Json::error_handler_t::replace;
    script = std::string(eventDispatcherName) + "(" +
             Json(std::string(name)).dump(-1, ' ', false, replace) + "," +
             payload.dump(-1, ' ', false, replace) + ");";
  } catch (const std::exception& error) {
    support::logLine("shell: cannot send event " + support::quote(name) + ": " + error.what());
    return;
  }
  dispatcher_->toWindow([this, script = std::move(script)] {
    if (page_ == nullptr) return;  // the window has closed: no page will hear it
    if (pageLoaded_) {
      deliver(script);
      return;
    }
    if (waitingEvents_.size() == maxWaitingEvents) waitingEvents_.pop_front();
    waitingEvents_.push_back(script);
  });
}

support::Result<Json> ShellApplication::evaluateScript(std::string_view body,
                                                       std::chrono::milliseconds timeout) {
  if (dispatcher_->onWindowThread()) return fail("evaluateScript would block the interface thread");
  auto evaluation = std::make_shared<Evaluation>();
  evaluation->body = std::string(body);
  std::future<support::Result<Json>> result = evaluation->result.get_future();
  const bool posted = dispatcher_->toWindow([this, evaluation] {
    if (page_ == nullptr) {
      evaluation->result.set_value(fail("the window is not open"));
    } else if (pageLoaded_) {
      startEvaluation(evaluation);
    } else {
      waitingForLoad_.push_back(evaluation);
    }
  });
  if (!posted) return fail("the application is not running");
  if (result.wait_for(timeout) != std::future_status::ready) {
    return fail("no result within " + std::to_string(timeout.count()) + " ms");
  }
  return result.get();
}

void ShellApplication::startEvaluation(const std::shared_ptr<Evaluation>& evaluation) {
  webkit_web_view_call_async_javascript_function(
      page_->view(), evaluation->body.c_str(), static_cast<gssize>(evaluation->body.size()),
      nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Evaluation>> owned(
            static_cast<std::shared_ptr<Evaluation>*>(data));
        GError* error = nullptr;
        auto value =
            GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error));
        if (!value) {
          (*owned)->result.set_value(fail(error != nullptr ? error->message : "script failed"));
          g_clear_error(&error);
          return;
        }
        Json json;  // undefined and functions have no JSON form: null
        if (char* text = jsc_value_to_json(value.get(), 0); text != nullptr) {
          json = Json::parse(text, nullptr, false);
          g_free(text);
          if (json.is_discarded()) json = nullptr;
        }
        (*owned)->result.set_value(std::move(json));
      },
      new std::shared_ptr<Evaluation>(evaluation));
}

}  // namespace

std::unique_ptr<Application> createApplication(ApplicationOptions options) {
  return std::make_unique<ShellApplication>(std::move(options));
}

void endProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace corvane::shell
