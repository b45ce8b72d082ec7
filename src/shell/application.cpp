#include "shell/application.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/bridge.h"
#include "shell/file_dialogs.h"
#include "shell/gtk_thread.h"
#include "shell/page_scheme.h"
#include "shell/page_script.h"
#include "shell/reply_encoding.h"
#include "support/log.h"
#include "support/text.h"

namespace corvane::shell {
namespace {

using support::fail;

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

// WebKit composites on the GPU when there is one; without a GPU render node its
// compositing runs on software GL, which costs far more than painting the page directly
// and can hold back repaints for seconds (a virtual display, a machine without drivers).
WebKitHardwareAccelerationPolicy accelerationPolicy() {
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (software != nullptr && *software != '\0' && std::string_view(software) != "0") {
    return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD") &&
        access(entry.path().c_str(), R_OK | W_OK) == 0) {
      return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    }
  }
  return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

// The view shows nothing of its own until the web process has drawn the page's first
// frame; until then the window's theme background shows through, so the window itself
// wears the page's background colour. Only this window: the dialogs keep their theme.
void paintBackground(GtkWidget* window, const GdkRGBA& colour) {
  char* text = gdk_rgba_to_string(&colour);
  const std::string css =
      std::string("window { background-color: ") + text + "; background-image: none; }";
  g_free(text);
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(provider);
}

// One page call whose reply the GTK thread still owes.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;  // where the reply's value is made
};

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
        gtkThread_(std::make_shared<GtkThread>()),
        dialogs_(gtkThread_) {}

  ~ShellApplication() override = default;

  Dialogs& dialogs() override { return dialogs_; }
  EventEmitter& events() override { return *this; }
  support::Status run(const WindowOptions& window) override;
  void quit() override;
  support::Result<Json> evaluateScript(std::string_view body,
                                       std::chrono::milliseconds timeout) override;
  void emit(std::string_view name, const Json& payload) override;

 private:
  support::Status startServices();
  void shutdownServices(std::size_t count);
  void activate(GtkApplication* app);
  void onWindowGone();
  void onCall(JSCValue* value, WebKitScriptMessageReply* reply);
  void finishCall(std::uint64_t id, const CallHeader& header, std::string replyText);
  void dropPendingReplies();
  bool allowNavigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void onLoadChanged(WebKitLoadEvent event);
  void startEvaluation(const std::shared_ptr<Evaluation>& evaluation);

  ApplicationOptions options_;
  const std::string scheme_;
  const std::string origin_;
  std::shared_ptr<GtkThread> gtkThread_;
  FileDialogs dialogs_;
  std::stop_source stop_;
  bool ran_ = false;
  WindowOptions windowOptions_;

  // Set before the page can call, read by the call threads.
  std::shared_ptr<const MethodTable> methods_;
  std::string token_;

  // GTK thread only.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool pageCommitted_ = false;
  bool pageLoaded_ = false;
  std::uint64_t nextCall_ = 0;
  std::map<std::uint64_t, PendingReply> replies_;
  ReplyEncoder replyEncoder_;
  std::vector<std::shared_ptr<Evaluation>> waitingForLoad_;
};

support::Status ShellApplication::startServices() {
  for (std::size_t i = 0; i < options_.services.size(); ++i) {
    Service& service = *options_.services[i];
    std::string name;
    support::Status started;
    try {
      name = service.name();
      started = service.startup(stop_.get_token());
    } catch (const std::exception& error) {
      started = fail(error.what());
    } catch (...) {
      started = fail("start-up failed");
    }
    if (!started) {
      // What did start gets its chance to let go of what it holds.
      shutdownServices(i);
      return support::failWrap("service " + name, std::move(started.error()));
    }
  }
  return {};
}

void ShellApplication::shutdownServices(std::size_t count) {
  for (std::size_t i = 0; i < count && i < options_.services.size(); ++i) {
    try {
      options_.services[i]->shutdown();
    } catch (const std::exception& error) {
      support::logLine("shell: shutdown of a service failed: " + std::string(error.what()));
    } catch (...) {
      support::logLine("shell: shutdown of a service failed");
    }
  }
  stop_.request_stop();
}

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
  if (support::Status started = startServices(); !started) return started;
  support::Result<MethodTable> methods = MethodTable::build(options_.services);
  if (!methods) {
    shutdownServices(options_.services.size());
    return std::unexpected(std::move(methods.error()));
  }
  methods_ = std::make_shared<const MethodTable>(std::move(*methods));

  // No single-instance lock: a restarted program must never hand itself over to the one
  // that is ending.
  GtkApplication* app = gtk_application_new(applicationId.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication* app, gpointer self) {
                     static_cast<ShellApplication*>(self)->activate(app);
                   }),
                   this);
  gtkThread_->open();
  const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
  onWindowGone();
  // Calls and dialogs that are still queued get their answers (cancelled) now.
  gtkThread_->close();
  dropPendingReplies();
  shutdownServices(options_.services.size());
  g_object_unref(app);
  if (status != 0) return fail("the application ended with status " + std::to_string(status));
  return {};
}

void ShellApplication::activate(GtkApplication* app) {
  if (window_ != nullptr) {
    gtk_window_present(GTK_WINDOW(window_));
    return;
  }
  // Nothing of a session is kept on disk: no cookies, storage or cache.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  registerPageScheme(context, scheme_, options_.assets.resourceRoot);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = pageScript(token_);
  WebKitUserScript* userScript =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, userScript);
  webkit_user_script_unref(userScript);
  const std::string handler(callHandlerName);
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                     static_cast<ShellApplication*>(self)->onCall(value, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, accelerationPolicy());

  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  const GdkRGBA background{
      windowOptions_.background.red / 255.0, windowOptions_.background.green / 255.0,
      windowOptions_.background.blue / 255.0, windowOptions_.background.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  // Files dropped onto the view would be opened as a page of their own.
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  g_signal_connect(view_, "context-menu", G_CALLBACK(+[]() -> gboolean { return TRUE; }), nullptr);
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                     return !static_cast<ShellApplication*>(self)->allowNavigation(decision, type);
                   }),
                   this);
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action) -> GtkWidget* {
                     WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                     support::logLine("shell: refused a new window for " +
                                      support::quote(webkit_uri_request_get_uri(request)));
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     static_cast<ShellApplication*>(self)->onLoadChanged(event);
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason) {
                     support::logLine("shell: the page's web process ended (reason " +
                                      std::to_string(static_cast<int>(reason)) + ")");
                   }),
                   nullptr);

  window_ = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window_), windowOptions_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), windowOptions_.width, windowOptions_.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(window_), TRUE);
  paintBackground(window_, background);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<ShellApplication*>(self)->onWindowGone();
                   }),
                   this);
  dialogs_.setParent(GTK_WINDOW(window_));
  gtk_widget_show_all(window_);

  std::string start = windowOptions_.startPath.empty() ? "/" : windowOptions_.startPath;
  if (start.front() != '/') start.insert(0, "/");
  webkit_web_view_load_uri(view_, (origin_ + start).c_str());
}

void ShellApplication::onWindowGone() {
  if (window_ == nullptr) return;
  window_ = nullptr;
  view_ = nullptr;
  pageCommitted_ = false;
  pageLoaded_ = false;
  dialogs_.setParent(nullptr);
  // A caller waiting in a dialog gets "cancelled" instead of holding up the exit.
  dialogs_.cancelAll();
  for (const std::shared_ptr<Evaluation>& evaluation : waitingForLoad_) {
    evaluation->result.set_value(fail("the window has closed"));
  }
  waitingForLoad_.clear();
}

void ShellApplication::quit() {
  gtkThread_->post([this] {
    if (window_ == nullptr) return;
    // Destroyed rather than asked to close: GTK ignores a close request while a modal
    // dialog holds the window.
    dialogs_.cancelAll();
    gtk_widget_destroy(window_);
  });
}

bool ShellApplication::allowNavigation(WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string_view address = uri != nullptr ? uri : "";
      if (isOnOrigin(address, origin_)) return true;
      support::logLine("shell: refused navigation to " + support::quote(address));
      webkit_policy_decision_ignore(decision);
      return false;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      support::logLine("shell: refused a new window for " +
                       support::quote(uri != nullptr ? uri : ""));
      webkit_policy_decision_ignore(decision);
      return false;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // A response the view cannot show would become a download.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response)) return true;
      support::logLine("shell: refused a download");
      webkit_policy_decision_ignore(decision);
      return false;
    }
    default:
      return true;
  }
}

void ShellApplication::onLoadChanged(WebKitLoadEvent event) {
  if (view_ == nullptr) return;
  const char* uri = webkit_web_view_get_uri(view_);
  const bool own = uri != nullptr && isOnOrigin(uri, origin_);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      pageCommitted_ = false;
      pageLoaded_ = false;
      break;
    case WEBKIT_LOAD_COMMITTED:
      pageCommitted_ = own;
      // The page that held earlier replies is gone.
      replyEncoder_.clear();
      break;
    case WEBKIT_LOAD_FINISHED: {
      pageLoaded_ = own && pageCommitted_;
      if (!pageLoaded_) break;
      std::vector<std::shared_ptr<Evaluation>> waiting = std::move(waitingForLoad_);
      waitingForLoad_.clear();
      for (const std::shared_ptr<Evaluation>& evaluation : waiting) startEvaluation(evaluation);
      break;
    }
    default:
      break;
  }
}

void ShellApplication::onCall(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Only the app's own page may call: the view must show a page of the app's origin, and
  // the message must carry the token that only the script injected into its top frame
  // knows. Anything else is dropped unanswered (the sender gets undefined).
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  if (uri == nullptr || !isOnOrigin(uri, origin_) || !jsc_value_is_string(value)) {
    support::logLine("shell: dropped a call from outside the app's page");
    return;
  }
  char* text = jsc_value_to_string(value);
  std::string message = text != nullptr ? text : "";
  g_free(text);
  if (!message.starts_with(callMessagePrefix(token_))) {
    support::logLine("shell: dropped a call from outside the app's page");
    return;
  }

  const std::uint64_t id = ++nextCall_;
  replies_.emplace(id, PendingReply{webkit_script_message_reply_ref(reply),
                                    JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  // A method that never waits is answered here and now (see Method::onWindowThread). Finding
  // the method reads the message once more than answering it does: a few microseconds.
  const Method* method = calledMethod(*methods_, message);
  if (method != nullptr && method->onWindowThread) {
    CallHeader header;
    std::string answer = answerCall(*methods_, message, &header);
    finishCall(id, header, std::move(answer));
    return;
  }
  // Every other call on a thread of its own: a call that waits (in a dialog, on a device)
  // must never hold up another. The thread owns what it uses, so it may outlive the window.
  try {
    std::thread([gtkThread = gtkThread_, methods = methods_, message = std::move(message), id,
                 this] {
      CallHeader header;
      std::string answer = answerCall(*methods, message, &header);
      gtkThread->post([this, id, header = std::move(header), answer = std::move(answer)]() mutable {
        finishCall(id, header, std::move(answer));
      });
    }).detach();
  } catch (const std::system_error& error) {
    finishCall(id, CallHeader{},
               replyText(fail("cannot start the call: " + std::string(error.what()))));
  }
}

void ShellApplication::finishCall(std::uint64_t id, const CallHeader& header,
                                  std::string replyText) {
  const auto found = replies_.find(id);
  if (found == replies_.end()) return;
  const PendingReply pending = found->second;
  replies_.erase(found);
  // A call of no known method is answered whole and leaves nothing to encode against.
  const std::string wire = header.method.empty()
                               ? wholeReply(id, replyText)
                               : replyEncoder_.encode(header.method, header.heldReply, id,
                                                      std::move(replyText));
  JSCValue* value = jsc_value_new_string(pending.context, wire.c_str());
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

void ShellApplication::dropPendingReplies() {
  for (auto& [id, pending] : replies_) {
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
  replies_.clear();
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
  gtkThread_->post([this, script = std::move(script)] {
    if (view_ == nullptr || !pageCommitted_) return;  // no page to hear it
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

support::Result<Json> ShellApplication::evaluateScript(std::string_view body,
                                                       std::chrono::milliseconds timeout) {
  if (gtkThread_->isCurrent()) return fail("evaluateScript would block the interface thread");
  auto evaluation = std::make_shared<Evaluation>();
  evaluation->body = std::string(body);
  std::future<support::Result<Json>> result = evaluation->result.get_future();
  const bool posted = gtkThread_->post([this, evaluation] {
    if (window_ == nullptr) {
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
      view_, evaluation->body.c_str(), static_cast<gssize>(evaluation->body.size()), nullptr,
      nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Evaluation>> owned(
            static_cast<std::shared_ptr<Evaluation>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          (*owned)->result.set_value(fail(error != nullptr ? error->message : "script failed"));
          g_clear_error(&error);
          return;
        }
        Json json;  // undefined and functions have no JSON form: null
        if (char* text = jsc_value_to_json(value, 0); text != nullptr) {
          json = Json::parse(text, nullptr, false);
          g_free(text);
          if (json.is_discarded()) json = nullptr;
        }
        g_object_unref(value);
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
