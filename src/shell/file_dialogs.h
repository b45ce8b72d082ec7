// The file dialogs behind Dialogs: GtkFileChooserNative on the window thread, while the
// calling worker thread waits for the answer.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "shell/dialogs.h"
#include "shell/dispatcher.h"

namespace corvane::shell {

class FileDialogs final : public Dialogs {
 public:
  explicit FileDialogs(std::shared_ptr<Dispatcher> dispatcher);
  ~FileDialogs() override;

  support::Result<std::vector<std::string>> openFiles(
      const OpenFileDialogOptions& options) override;
  support::Result<std::string> saveFile(const SaveFileDialogOptions& options) override;

  // window thread: the window dialogs open over (null: no window, dialogs answer cancelled).
  void setParent(GtkWindow* window);
  // window thread: closes every open dialog; their callers get a cancelled answer.
  void cancelAll();

 private:
  struct Request;
  support::Result<std::vector<std::string>> ask(std::shared_ptr<Request> request);
  void show(const std::shared_ptr<Request>& request);
  void finish(Request& request, support::Result<std::vector<std::string>> answer);
  static void onResponse(GtkNativeDialog* dialog, int response, void* data);

  std::shared_ptr<Dispatcher> dispatcher_;
  // window thread only.
  GtkWindow* parent_ = nullptr;
  std::vector<std::shared_ptr<Request>> open_;
};

}  // namespace corvane::shell
