#include "shell/file_dialogs.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <string_view>

#include "shell/gobject_ptr.h"
#include "support/text.h"

namespace corvane::shell {
namespace {

using support::fail;

struct DialogSettings {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title;
  std::string acceptLabel;
  bool selectMultiple = false;
  bool createFolders = false;
  std::string suggestedName;
  std::string folder;
  std::vector<FileFilter> filters;
};

// A glob that matches names in any case: GTK 3 compares a pattern's letters as they are,
// and field recorders and some systems write "TAKE1.WAV". Each letter outside brackets
// becomes a bracket of its two cases ("*.wav" becomes "*.[wW][aA][vV]").
std::string anyCase(std::string_view pattern) {
  std::string glob;
  bool inBrackets = false;
  for (const char c : pattern) {
    const auto byte = static_cast<unsigned char>(c);
    if (inBrackets || !std::isalpha(byte)) {
      if (c == '[') inBrackets = true;
      if (c == ']') inBrackets = false;
      glob += c;
      continue;
    }
    glob += '[';
    glob += static_cast<char>(std::tolower(byte));
    glob += static_cast<char>(std::toupper(byte));
    glob += ']';
  }
  return glob;
}

GtkFileFilter* makeFilter(const FileFilter& filter) {
  GtkFileFilter* gtkFilter = gtk_file_filter_new();
  gtk_file_filter_set_name(gtkFilter, filter.displayName.c_str());
  std::string_view patterns = filter.pattern;
  while (!patterns.empty()) {
    const std::size_t semicolon = patterns.find(';');
    std::string pattern(patterns.substr(0, semicolon));
    // "*.wav; *.wave" is a common way to write the list: the blank is no part of a name.
    pattern.erase(0, pattern.find_first_not_of(' '));
    pattern.erase(pattern.find_last_not_of(' ') + 1);
    if (!pattern.empty()) gtk_file_filter_add_pattern(gtkFilter, anyCase(pattern).c_str());
    if (semicolon == std::string_view::npos) break;
    patterns.remove_prefix(semicolon + 1);
  }
  return gtkFilter;
}

// GTK's file chooser sometimes gives the keyboard focus to a widget it has not realized
// yet: Ctrl+L focuses the location field while the bar that holds it is still being
// revealed, so the release of Ctrl and of L reaches a field with no window. GTK drops
// such an event, but only after printing a Gtk-CRITICAL line. The dialog's own key
// handler is forestalled there and does exactly what GTK would: the key's accelerators
// and mnemonics on a press, nothing more, the event counted as handled.
gboolean onDialogKey(GtkWidget* widget, GdkEventKey* event, void* /*data*/) {
  GtkWindow* window = GTK_WINDOW(widget);
  // GTK hands the key to the focus widget, or to its first sensitive ancestor.
  GtkWidget* target = gtk_window_get_focus(window);
  while (target != nullptr && target != widget && !gtk_widget_is_sensitive(target)) {
    target = gtk_widget_get_parent(target);
  }
  if (target == nullptr || target == widget || gtk_widget_get_realized(target)) return FALSE;
  if (event->type == GDK_KEY_PRESS) gtk_window_activate_key(window, event);
  return TRUE;
}

// GtkFileChooserNative keeps its GTK dialog to itself: it is the file chooser dialog over
// `parent` that the native dialog has just shown. Each is guarded once.
void guardDialogKeys(GtkWindow* parent) {
  static constexpr char guarded[] = "corvane-dialog-keys-guarded";
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = static_cast<GtkWindow*>(item->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || gtk_window_get_transient_for(window) != parent ||
        g_object_get_data(G_OBJECT(window), guarded) != nullptr) {
      continue;
    }
    g_object_set_data(G_OBJECT(window), guarded, GINT_TO_POINTER(1));
    g_signal_connect(window, "key-press-event", G_CALLBACK(&onDialogKey), nullptr);
    g_signal_connect(window, "key-release-event", G_CALLBACK(&onDialogKey), nullptr);
  }
  g_list_free(toplevels);
}

}  // namespace

struct FileDialogs::Request {
  DialogSettings settings;
  std::promise<support::Result<std::vector<std::string>>> answer;
  bool answered = false;                    // window thread
  GObjectPtr<GtkFileChooserNative> dialog;  // window thread; while open
};

FileDialogs::FileDialogs(std::shared_ptr<Dispatcher> dispatcher)
    : dispatcher_(std::move(dispatcher)) {}

FileDialogs::~FileDialogs() = default;

support::Result<std::vector<std::string>> FileDialogs::openFiles(
    const OpenFileDialogOptions& options) {
  auto request = std::make_shared<Request>();
  DialogSettings& settings = request->settings;
  settings.action = GTK_FILE_CHOOSER_ACTION_OPEN;
  // GTK's dialogs have no place for a message beside the title; without a title the
  // message serves as one.
  settings.title = !options.title.empty() ? options.title : options.message;
  settings.acceptLabel = "_Open";
  settings.selectMultiple = options.allowMultiple;
  settings.folder = options.folder;
  settings.filters = options.filters;
  return ask(std::move(request));
}

support::Result<std::string> FileDialogs::saveFile(const SaveFileDialogOptions& options) {
  auto request = std::make_shared<Request>();
  DialogSettings& settings = request->settings;
  settings.action = GTK_FILE_CHOOSER_ACTION_SAVE;
  settings.title = !options.title.empty() ? options.title : options.message;
  settings.acceptLabel = !options.buttonText.empty() ? options.buttonText : "_Save";
  settings.createFolders = options.canCreateDirectories;
  settings.suggestedName = options.suggestedName;
  settings.folder = options.folder;
  settings.filters = options.filters;
  support::Result<std::vector<std::string>> chosen = ask(std::move(request));
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  return chosen->empty() ? std::string() : std::move(chosen->front());
}

support::Result<std::vector<std::string>> FileDialogs::ask(std::shared_ptr<Request> request) {
  switch (dispatcher_->phase()) {
    case Dispatcher::Phase::notStarted:
      return fail("cannot open a file dialog before the application runs");
    case Dispatcher::Phase::ended:
      return std::vector<std::string>{};  // the window is gone: as good as cancelled
    case Dispatcher::Phase::running:
      break;
  }
  if (dispatcher_->onWindowThread()) {
    // The dialog would need the very loop this thread is blocking.
    return fail("a file dialog cannot be opened from the interface thread");
  }
  std::future<support::Result<std::vector<std::string>>> answer = request->answer.get_future();
  if (!dispatcher_->toWindow([this, request] { show(request); })) {
    return std::vector<std::string>{};  // the application ended just now
  }
  // Every posted task runs, at the latest when the application ends, and every shown
  // dialog is answered, at the latest when its window closes: this wait ends.
  return answer.get();
}

void FileDialogs::show(const std::shared_ptr<Request>& request) {
  if (parent_ == nullptr) {
    finish(*request, std::vector<std::string>{});
    return;
  }
  const DialogSettings& settings = request->settings;
  auto dialog = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      settings.title.c_str(), parent_, settings.action, settings.acceptLabel.c_str(), "_Cancel"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, settings.selectMultiple);
  if (!settings.folder.empty()) {
    gtk_file_chooser_set_current_folder(chooser, settings.folder.c_str());
  }
  if (settings.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_create_folders(chooser, settings.createFolders);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!settings.suggestedName.empty()) {
      gtk_file_chooser_set_current_name(chooser, settings.suggestedName.c_str());
    }
  }
  for (const FileFilter& filter : settings.filters) {
    gtk_file_chooser_add_filter(chooser, makeFilter(filter));
  }
  g_signal_connect(dialog.get(), "response", G_CALLBACK(&FileDialogs::onResponse), this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog.get()));
  guardDialogKeys(parent_);
  request->dialog = std::move(dialog);
  open_.push_back(request);
}

void FileDialogs::onResponse(GtkNativeDialog* dialog, int response, void* data) {
  auto* self = static_cast<FileDialogs*>(data);
  const auto found = std::ranges::find_if(self->open_, [dialog](const auto& request) {
    return GTK_NATIVE_DIALOG(request->dialog.get()) == dialog;
  });
  if (found == self->open_.end()) return;
  Request& request = **found;
  if (response != GTK_RESPONSE_ACCEPT) {
    self->finish(request, std::vector<std::string>{});
    return;
  }
  std::vector<std::string> paths;
  g_autoslist(GFile) files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
  std::string notLocal;
  for (GSList* item = files; item != nullptr; item = item->next) {
    g_autofree char* path = g_file_get_path(G_FILE(item->data));
    if (path != nullptr) {
      paths.emplace_back(path);
    } else if (notLocal.empty()) {
      g_autofree char* uri = g_file_get_uri(G_FILE(item->data));
      notLocal = uri != nullptr ? uri : "?";
    }
  }
  if (!notLocal.empty()) {
    self->finish(request, fail("chosen file " + support::quote(notLocal) + " is not a local file"));
    return;
  }
  self->finish(request, std::move(paths));
}

void FileDialogs::finish(Request& request, support::Result<std::vector<std::string>> answer) {
  if (request.answered) return;
  request.answered = true;
  request.answer.set_value(std::move(answer));
  if (!request.dialog) return;
  GObjectPtr<GtkFileChooserNative> dialog = std::move(request.dialog);
  g_signal_handlers_disconnect_by_data(dialog.get(), this);
  // The answer often comes from inside the dialog's own key or button handling (Return in
  // its name field): destroyed there, GTK would go on delivering that event to a widget
  // that is no longer realized. Hidden now, destroyed once the event has been handled.
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog.get()));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](void* native) -> int {
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
        return G_SOURCE_REMOVE;
      },
      dialog.release(), g_object_unref);
  // Keep the request alive until here: the caller may be the response handler that
  // found it in the list.
  std::shared_ptr<Request> keep;
  std::erase_if(open_, [&](const auto& entry) {
    if (entry.get() != &request) return false;
    keep = entry;
    return true;
  });
}

void FileDialogs::setParent(GtkWindow* window) {
  parent_ = window;
}

void FileDialogs::cancelAll() {
  const std::vector<std::shared_ptr<Request>> open = open_;
  for (const std::shared_ptr<Request>& request : open) {
    finish(*request, std::vector<std::string>{});
  }
}

}  // namespace corvane::shell
