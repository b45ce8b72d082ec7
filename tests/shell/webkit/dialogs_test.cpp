// The file dialogs, worked from inside the process the way a user works them: find the
// dialog window, choose, answer.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "shell_fixture.h"

namespace corvane::shell::testing {
namespace {

namespace fs = std::filesystem;

// A fresh folder made by mkdtemp under /tmp and removed with everything in it on destruction.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp rewrites the XXXXXX in place, so the name has to be a writable array rather than a
    // string literal.
    char name[] = "/tmp/corvane-shell-dialogs-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // Writes a file whose content is its own name and returns its path; a file already there is
  // overwritten.
  fs::path file(const std::string& name) const {
    std::ofstream(path_ / name) << name;
    return path_ / name;
  }

 private:
  fs::path path_;
};

// GTK thread: the visible file chooser dialog with this title, or null.
GtkFileChooser* findChooser(const std::string& title) {
  GtkFileChooser* found = nullptr;
  // The list is new but the windows in it are not referenced, so only the list is freed
  // afterwards.
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    // Hidden dialogs are skipped, so one already answered but not yet destroyed is not found
    // again; among several visible ones with the title, the last in the list wins.
    if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || !gtk_widget_get_visible(window)) continue;
    const char* shown = gtk_window_get_title(GTK_WINDOW(window));
    if (shown != nullptr && title == shown) found = GTK_FILE_CHOOSER(window);
  }
  g_list_free(windows);
  return found;
}

bool waitForChooser(const std::string& title) {
  // Each poll hops onto the GTK thread to look, since widgets are touched only there; this is
  // false if eventually gives up.
  return eventually([&] {
    bool shown = false;
    onGtkThread([&] { shown = findChooser(title) != nullptr; });
    return shown;
  });
}

void answer(const std::string& title, int response) {
  // Responds as a click would; the dialog must already be found, so it is called only after
  // waitForChooser.
  onGtkThread([&] { gtk_dialog_response(GTK_DIALOG(findChooser(title)), response); });
}

// app is a reference because the service is made before the application exists; callers set it
// after createTestApplication and before any call. The lambdas capture it by reference for the
// same reason.
std::shared_ptr<TestService> dialogService(Application*& app, std::shared_ptr<Journal> journal,
                                           const std::string& folder = "") {
  // Passes a dialog error on as the method's error, so the page's call rejects; otherwise the
  // result becomes JSON.
  auto describe = [](const auto& result) -> support::Result<Json> {
    if (!result) return std::unexpected(result.error());
    return Json(*result);
  };
  return std::make_shared<TestService>(
      "main.TestService", journal,
      std::vector<Method>{
          Method{"Open",
                 {},
                 [&app, journal, describe, folder](const Json&) {
                   OpenFileDialogOptions options;
                   options.folder = folder;
                   options.title = "Load test files";
                   options.message = "Select files";
                   options.allowMultiple = true;
                   options.filters = {{"WAV files", "*.wav;*.wave"}};
                   // Blocks this worker until the dialog is answered. The journal line records the
                   // answer even when no page is left to receive it, as in the closing-window
                   // test.
                   auto chosen = app->dialogs().openFiles(options);
                   journal->add("open answered " +
                                (chosen ? Json(*chosen).dump() : chosen.error().message()));
                   return describe(chosen);
                 }},
          Method{"Save",
                 {},
                 [&app, describe, folder](const Json&) {
                   SaveFileDialogOptions options;
                   options.folder = folder;
                   options.message = "Choose where to save the test file";
                   options.buttonText = "Export";
                   options.suggestedName = "mixdown.wav";
                   options.filters = {{"WAV files", "*.wav"}};
                   return describe(app->dialogs().saveFile(options));
                 }},
      });
}

TEST(ShellDialogs, OpenAndSaveAnswerWhatTheUserChoseOrNothingWhenCancelled) {
  TempFolder folder;
  // Together with c.WAV and d.Wave these are the four the *.wav;*.wave filter should admit, in any
  // case; notes.txt is the one it must hide.
  const fs::path first = folder.file("a.wav");
  const fs::path second = folder.file("b.wave");
  // Recorders write the extension in capitals; the filter takes any case.
  const fs::path third = folder.file("c.WAV");
  const fs::path fourth = folder.file("d.Wave");
  folder.file("notes.txt");
  auto journal = std::make_shared<Journal>();
  Application* shared = nullptr;
  auto app = createTestApplication({dialogService(shared, journal, folder.path().string())});
  // Set before runWithPage, so the Open and Save bodies never see it null.
  shared = app.get();

  OpenFileDialogOptions early;
  // Before the application runs, a dialog is refused at once with an error rather than left
  // waiting.
  const auto beforeRun = app->dialogs().openFiles(early);
  ASSERT_FALSE(beforeRun);
  EXPECT_EQ(beforeRun.error().message(), "cannot open a file dialog before the application runs");

  const std::string openTitle = "Load test files";
  const std::string saveTitle = "Choose where to save the test file";
  const support::Status status = runWithPage(*app, testWindow(), [&](Application& app) {
    // Choosing two files.
    evaluate(app, "window.opened = corvane.call('main.TestService.Open', []); return true;");
    ASSERT_TRUE(waitForChooser(openTitle));
    onGtkThread([&] {
      GtkFileChooser* chooser = findChooser(openTitle);
      EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
      // Newly allocated by GTK, hence the g_free after the comparison.
      char* opened = gtk_file_chooser_get_current_folder(chooser);
      EXPECT_STREQ(opened, folder.path().c_str()) << "the dialog opens in the folder asked";
      g_free(opened);
    });
    // Into the folder by choosing one file, then everything the filter shows, as a user
    // does with ctrl+a: notes.txt is no WAV file and stays out; a WAV file's name in
    // capitals is in.
    const auto selected = [&] {
      // Copies the selected paths out on the GTK thread before the list and its strings are freed.
      std::vector<std::string> paths;
      onGtkThread([&] {
        GSList* names = gtk_file_chooser_get_filenames(findChooser(openTitle));
        for (GSList* name = names; name != nullptr; name = name->next) {
          paths.emplace_back(static_cast<const char*>(name->data));
        }
        g_slist_free_full(names, g_free);
      });
      return paths;
    };
    // Selecting one file first brings the chooser into the folder. The count is then polled
    // because the selection only shows once the chooser has settled.
    onGtkThread([&] { gtk_file_chooser_select_filename(findChooser(openTitle), first.c_str()); });
    ASSERT_TRUE(eventually([&] { return selected().size() == 1; }));
    onGtkThread([&] { gtk_file_chooser_select_all(findChooser(openTitle)); });
    // Four is a.wav, b.wave, c.WAV and d.Wave; notes.txt stays out.
    ASSERT_TRUE(eventually([&] { return selected().size() == 4; }));
    answer(openTitle, GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(evaluate(app, "return await window.opened;"),
              Json::array({first.string(), second.string(), third.string(), fourth.string()}));

    // Cancelling.
    evaluate(app, "window.opened = corvane.call('main.TestService.Open', []); return true;");
    ASSERT_TRUE(waitForChooser(openTitle));
    answer(openTitle, GTK_RESPONSE_CANCEL);
    // Cancelling answers an empty list, not an error.
    EXPECT_EQ(evaluate(app, "return await window.opened;"), Json::array());

    // Saving under a name of the user's own, with the suggested name offered first.
    evaluate(app, "window.saved = corvane.call('main.TestService.Save', []); return true;");
    ASSERT_TRUE(waitForChooser(saveTitle));
    onGtkThread([&] {
      GtkFileChooser* chooser = findChooser(saveTitle);
      // The suggested name from the options is what the name field shows first.
      char* suggested = gtk_file_chooser_get_current_name(chooser);
      EXPECT_STREQ(suggested, "mixdown.wav");
      g_free(suggested);
      EXPECT_TRUE(gtk_file_chooser_get_create_folders(chooser));
      char* opened = gtk_file_chooser_get_current_folder(chooser);
      EXPECT_STREQ(opened, folder.path().c_str()) << "the dialog opens in the folder asked";
      g_free(opened);
      // Replaces the suggested name, as typing would; the next step waits until the chooser's
      // filename reflects it.
      gtk_file_chooser_set_current_name(chooser, "out.wav");
    });
    ASSERT_TRUE(eventually([&] {
      bool ready = false;
      onGtkThread([&] {
        char* name = gtk_file_chooser_get_filename(findChooser(saveTitle));
        // The full path must be the dialog's folder joined with out.wav.
        ready = name != nullptr && folder.path() / "out.wav" == name;
        g_free(name);
      });
      return ready;
    }));
    answer(saveTitle, GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(evaluate(app, "return await window.saved;"), (folder.path() / "out.wav").string());

    evaluate(app, "window.saved = corvane.call('main.TestService.Save', []); return true;");
    ASSERT_TRUE(waitForChooser(saveTitle));
    // Closing the dialog counts as cancelling, so Save answers an empty text.
    answer(saveTitle, GTK_RESPONSE_DELETE_EVENT);
    EXPECT_EQ(evaluate(app, "return await window.saved;"), "");

    // The GTK thread itself would wait on itself.
    onGtkThread([&] {
      // On the GTK thread openFiles refuses at once, because a blocking dialog there would wait on
      // the very thread that must show it.
      const auto onGtk = app.dialogs().openFiles(early);
      ASSERT_FALSE(onGtk);
      EXPECT_EQ(onGtk.error().message(),
                "a file dialog cannot be opened from the interface thread");
    });
  });
  ASSERT_TRUE(status) << status.error().message();
}

TEST(ShellDialogs, ClosingTheWindowEndsAWaitingDialogAsCancelled) {
  auto journal = std::make_shared<Journal>();
  Application* shared = nullptr;
  auto app = createTestApplication({dialogService(shared, journal)});
  shared = app.get();
  const support::Status status = runWithPage(*app, testWindow(), [&](Application& app) {
    // The promise is not kept; the journal is the only record of how Open ends.
    evaluate(app, "corvane.call('main.TestService.Open', []); return true;");
    ASSERT_TRUE(waitForChooser("Load test files"));
    // runWithPage closes the window with the dialog still open.
  });
  ASSERT_TRUE(status) << status.error().message();
  // Closing the window answers the waiting Open with an empty list, which the journal records
  // although the page is gone.
  EXPECT_TRUE(eventually([&] { return journal->contains("open answered []"); }));
  // After the end a dialog is cancelled at once instead of waiting for a window.
  const auto late =
      std::async(std::launch::async, [&] { return app->dialogs().openFiles({}); }).get();
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->empty());
}

}  // namespace
}  // namespace corvane::shell::testing
