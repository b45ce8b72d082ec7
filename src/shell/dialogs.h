// File dialogs as services see them. Each call blocks the calling worker thread while the
// dialog runs on the GTK thread; cancelling gives an empty result, never an error.
#pragma once

#include <string>
#include <vector>

#include "support/error.h"

namespace corvane::shell {

struct FileFilter {
  std::string displayName;  // "WAV files"
  std::string pattern;      // "*.wav;*.wave": patterns separated by semicolons
};

struct OpenFileDialogOptions {
  std::string title;
  std::string message;
  bool allowMultiple = false;
  std::string folder;  // where the dialog opens; empty: the toolkit's choice
  std::vector<FileFilter> filters;
};

struct SaveFileDialogOptions {
  std::string title;  // empty: the toolkit's own title
  std::string message;
  std::string buttonText;
  std::string suggestedName;
  std::string folder;  // where the dialog opens; empty: the toolkit's choice
  bool canCreateDirectories = true;
  std::vector<FileFilter> filters;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen paths in the dialog's order; empty when cancelled (or when the window
  // closes while the dialog is open).
  virtual support::Result<std::vector<std::string>> openFiles(
      const OpenFileDialogOptions& options) = 0;
  // The chosen path; empty when cancelled.
  virtual support::Result<std::string> saveFile(const SaveFileDialogOptions& options) = 0;
};

}  // namespace corvane::shell
