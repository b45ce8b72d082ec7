#include "shell/page_view.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "shell/gobject_ptr.h"
#include "shell/page_scheme.h"
#include "shell/page_script.h"
#include "support/log.h"
#include "support/text.h"

namespace corvane::shell {
namespace {

// The page is loaded again after its web process ends, until this many endings within a
// minute: the last of them shows the message instead.
constexpr std::size_t endingsBeforeMessage = 3;
constexpr auto minute = std::chrono::minutes(1);
constexpr const char* pageName = "page";
constexpr const char* messageName = "message";
constexpr const char* lostPageMessage =
    "The window's page stopped working again and again. Close Corvane and start it once more.";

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
  const std::string css = std::string("window { background-color: ") + text +
                          "; background-image: none; } label { color: #e8ecf3; }";
  g_free(text);
  auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  if (gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
}

// WebKit's web process sandbox needs bubblewrap and user namespaces; where they are
// missing, enabling it would leave the view without a web process at all. Probed once.
bool sandboxWorks() {
  static const bool works = [] {
    gchar* bwrap = g_find_program_in_path("bwrap");
    if (bwrap == nullptr) return false;
    const char* argv[] = {bwrap, "--ro-bind", "/", "/", "--unshare-all", "true", nullptr};
    gint status = 1;
    const gboolean ran = g_spawn_sync(
        nullptr, const_cast<gchar**>(argv), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
        nullptr, nullptr, nullptr, &status, nullptr);
    g_free(bwrap);
    return ran && g_spawn_check_wait_status(status, nullptr);
  }();
  if (!works)
    support::logLine(
        "shell: the page runs without WebKit's sandbox (bubblewrap is not usable here)");
  return works;
}

std::string reasonText(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended by the program";
  }
  return "ended";
}

// The request's address, or an empty text.
std::string requestUri(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri != nullptr ? uri : "";
}

}  // namespace

PageView::PageView(GtkApplication* app, const WindowOptions& window, PageViewSettings settings,
                   PageViewHooks hooks)
    : options_(window), settings_(std::move(settings)), hooks_(std::move(hooks)) {
  buildView();
  buildWindow(app);
}

PageView::~PageView() {
  destroy();
}

void PageView::buildView() {
  // Nothing of a session is kept on disk: no cookies, storage or cache.
  auto context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  // The page's web process runs confined (bubblewrap) where the system allows it.
  if (sandboxWorks()) webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  registerPageScheme(context.get(), settings_.scheme, settings_.resourceRoot,
                     settings_.contentSecurityPolicy);
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // Only the app's own page gets the bridge: any other page the view might show never sees
  // the script, and with it the token its calls would need.
  const std::string allowed = settings_.origin + "/*";
  const char* const allowList[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(settings_.bridgeScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  const std::string handler(callHandlerName);
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content.get(), signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     auto* self = static_cast<PageView*>(data);
                     // Only the app's own page may call; anything else is dropped
                     // unanswered (the sender gets undefined).
                     if (!self->showsOwnPage()) {
                       support::logLine("shell: dropped a call from outside the app's page");
                       return TRUE;
                     }
                     self->hooks_.call(value, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         handler.c_str(), nullptr);

  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings.get(), accelerationPolicy());

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                       "user-content-manager", content.get(), "settings",
                                       settings.get(), nullptr));

  const GdkRGBA background{options_.background.red / 255.0, options_.background.green / 255.0,
                           options_.background.blue / 255.0, options_.background.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  // Files dropped onto the view would be opened as a page of their own; the window takes
  // them instead (buildWindow).
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  g_signal_connect(view_, "context-menu", G_CALLBACK(+[]() -> gboolean { return TRUE; }), nullptr);
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     return !static_cast<PageView*>(data)->decidePolicy(decision, type);
                   }),
                   this);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<PageView*>(data);
                     self->hooks_.loadChanged(event, self->showsOwnPage());
                   }),
                   this);
  g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        static_cast<PageView*>(data)->onWebProcessEnded(reason);
      }),
      this);
}

void PageView::buildWindow(GtkApplication* app) {
  window_ = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(window_), TRUE);
  const GdkRGBA background{options_.background.red / 255.0, options_.background.green / 255.0,
                           options_.background.blue / 255.0, options_.background.alpha / 255.0};
  paintBackground(window_, background);

  // The page, and in its place a short message when its web process keeps ending.
  stack_ = gtk_stack_new();
  gtk_stack_add_named(GTK_STACK(stack_), GTK_WIDGET(view_), pageName);
  GtkWidget* message = gtk_label_new(lostPageMessage);
  gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
  gtk_label_set_selectable(GTK_LABEL(message), TRUE);
  gtk_stack_add_named(GTK_STACK(stack_), message, messageName);
  gtk_container_add(GTK_CONTAINER(window_), stack_);

  if (hooks_.filesDropped) {
    // On the window: a drop over the view, which takes none, comes to its parents.
    GtkTargetEntry uriList{const_cast<char*>("text/uri-list"), 0, 0};
    gtk_drag_dest_set(window_, GTK_DEST_DEFAULT_ALL, &uriList, 1, GDK_ACTION_COPY);
    g_signal_connect(
        window_, "drag-data-received",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                       guint, gpointer self) { static_cast<PageView*>(self)->onDrop(data); }),
        this);
  }
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<PageView*>(data);
                     self->destroyed_ = true;
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     if (self->hooks_.gone) self->hooks_.gone();
                   }),
                   this);
  gtk_widget_show_all(window_);
  gtk_stack_set_visible_child_name(GTK_STACK(stack_), pageName);
}

bool PageView::showsOwnPage() const {
  if (view_ == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && isOnOrigin(uri, settings_.origin);
}

void PageView::loadStart() {
  if (view_ == nullptr) return;
  std::string start = options_.startPath.empty() ? "/" : options_.startPath;
  if (start.front() != '/') start.insert(0, "/");
  webkit_web_view_load_uri(view_, (settings_.origin + start).c_str());
}

void PageView::destroy() {
  if (destroyed_ || window_ == nullptr) return;
  gtk_widget_destroy(window_);
}

bool PageView::decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      const std::string address = requestUri(decision);
      if (isOnOrigin(address, settings_.origin)) return true;
      support::logLine("shell: refused navigation to " + support::quote(address));
      webkit_policy_decision_ignore(decision);
      return false;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      support::logLine("shell: refused a new window for " + support::quote(requestUri(decision)));
      webkit_policy_decision_ignore(decision);
      return false;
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

void PageView::onWebProcessEnded(WebKitWebProcessTerminationReason reason) {
  if (view_ == nullptr || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const auto now = std::chrono::steady_clock::now();
  while (!endings_.empty() && now - endings_.front() >= minute) endings_.pop_front();
  endings_.push_back(now);
  const std::string what = "shell: the page's web process " + reasonText(reason);
  if (endings_.size() >= endingsBeforeMessage) {
    support::logLine(what + " " + std::to_string(endings_.size()) +
                     " times within a minute; the window shows a message instead of the page");
    gtk_stack_set_visible_child_name(GTK_STACK(stack_), messageName);
    return;
  }
  // The session lives in the program, not in the page: the page loaded again asks for it
  // and shows it as it is, while playback goes on.
  support::logLine(what + "; loading the page again (" + std::to_string(endings_.size()) + " of " +
                   std::to_string(endingsBeforeMessage - 1) + " a minute)");
  loadStart();
}

void PageView::onDrop(GtkSelectionData* data) {
  std::vector<std::string> dropped;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    dropped.emplace_back(path != nullptr ? path : *uri);
    g_free(path);
  }
  g_strfreev(uris);
  // GTK finishes the drop itself (GTK_DEST_DEFAULT_DROP).
  if (!dropped.empty()) hooks_.filesDropped(std::move(dropped));
}

}  // namespace corvane::shell
