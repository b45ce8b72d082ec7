// The window and the web view that shows the app's page in it, with the view's policies:
// the bridge script injected into the app's own page only, no navigation away from the
// app's origin, no new windows, no downloads, no context menu; a page whose web process
// ends is loaded again, and at the third ending within a minute a short native message
// takes its place; files dropped on the window go to a handler instead of the view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "shell/window_options.h"

namespace corvane::shell {

struct PageViewSettings {
  std::string scheme;        // the page's URI scheme ("corvane")
  std::string origin;        // "corvane://app"
  std::string resourceRoot;  // the page files' resource folder
  std::string contentSecurityPolicy;
  std::string bridgeScript;  // injected into the app's page before its own scripts
};

struct PageViewHooks {
  // A message to the bridge's handler from a page on the app's origin.
  std::function<void(JSCValue* message, WebKitScriptMessageReply* reply)> call;
  // The view's load progress, and whether the page it loads is on the app's origin.
  std::function<void(WebKitLoadEvent event, bool ownPage)> loadChanged;
  // Files dropped on the window: local paths, or the address of anything that is not a
  // local file. Null: the window takes no drops.
  std::function<void(std::vector<std::string> dropped)> filesDropped;
  // The window is being destroyed.
  std::function<void()> gone;
};

class PageView {
 public:
  PageView(GtkApplication* app, const WindowOptions& window, PageViewSettings settings,
           PageViewHooks hooks);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  GtkWindow* window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }
  // Whether the view shows a page of the app's origin now.
  bool showsOwnPage() const;
  void loadStart();
  // Closes the window: destroyed rather than asked to close, since GTK ignores a close
  // request while a modal dialog holds the window.
  void destroy();

 private:
  void buildView();
  void buildWindow(GtkApplication* app);
  bool decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void onWebProcessEnded(WebKitWebProcessTerminationReason reason);
  void onDrop(GtkSelectionData* data);

  WindowOptions options_;
  PageViewSettings settings_;
  PageViewHooks hooks_;
  GtkWidget* window_ = nullptr;  // owned by GTK's window list until destroyed
  GtkWidget* stack_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool destroyed_ = false;
  // When the web process ended in the last minute, oldest first.
  std::deque<std::chrono::steady_clock::time_point> endings_;
};

}  // namespace corvane::shell
