/*
 * Implements the helpers the WebKit shell tests share: a locked list of lines, a service that
 * records its startup and shutdown in one, and the application and window the tests open.
 * runWithPage runs the application on the calling thread while a second thread waits until the
 * page answers scripts, drives it, and then quits. evaluate and eventually wrap script calls and
 * polling in the shared patience deadline. LogCapture feeds the shell's log lines into a journal
 * for waitFor, and onGtkThread queues work on the GTK main loop and waits for it.
 */
#include "shell_fixture.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "shell_test_page.h"
#include "support/log.h"

namespace corvane::shell::testing {

void Journal::add(std::string entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> Journal::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// Matches a substring, not a whole line, so a log line with a prefix or trailing detail still
// counts.
bool Journal::contains(const std::string& entry) const {
  std::lock_guard lock(mutex_);
  for (const std::string& line : entries_) {
    if (line.find(entry) != std::string::npos) return true;
  }
  return false;
}

TestService::TestService(std::string name, std::shared_ptr<Journal> journal,
                         std::vector<Method> methods, support::Status startupResult)
    : name_(std::move(name)),
      journal_(std::move(journal)),
      methods_(std::move(methods)),
      startupResult_(std::move(startupResult)) {}

// The token is kept under the mutex because stopRequested reads it from the test thread while the
// application may still be running.
support::Status TestService::startup(std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    stop_ = stop;
  }
  journal_->add("startup " + name_);
  // A failing result is returned only after the entry is recorded, which is why a service that
  // fails still shows "startup ..." in the journal.
  return startupResult_;
}

void TestService::shutdown() {
  journal_->add("shutdown " + name_);
}

bool TestService::stopRequested() const {
  std::lock_guard lock(mutex_);
  return stop_.stop_requested();
}

std::unique_ptr<Application> createTestApplication(std::vector<std::shared_ptr<Service>> services,
                                                   std::string contentSecurityPolicy) {
  // Registered once per process, however many applications the tests create.
  static std::once_flag registered;
  std::call_once(registered, [] { shell_test_page_register_resource(); });
  ApplicationOptions options;
  options.name = "corvane-test";
  options.description = "Corvane shell test";
  options.services = std::move(services);
  options.assets.resourceRoot = "/test/shell/page";
  options.assets.contentSecurityPolicy = std::move(contentSecurityPolicy);
  return createApplication(std::move(options));
}

WindowOptions testWindow(std::string startPath) {
  WindowOptions window;
  window.title = "Corvane shell test";
  window.width = 800;
  window.height = 600;
  window.startPath = std::move(startPath);
  // window_test reads these bytes back from the view as 0x12, 0x16 and 0x1E with an alpha of 1.0.
  window.background = Colour{0x12, 0x16, 0x1E, 0xFF};
  return window;
}

support::Status runWithPage(Application& app, const WindowOptions& window,
                            const std::function<void(Application&)>& drive) {
  // The thread captures by reference, so the join below must happen before app, window or drive go
  // out of scope.
  std::thread driver([&] {
    // run() has to start on the other thread first: until then the application refuses.
    const bool loaded = eventually(
        [&] { return app.evaluateScript("return document.readyState", patience).has_value(); });
    if (loaded) {
      drive(app);
    } else {
      ADD_FAILURE() << "the test page did not load";
    }
    // Quit runs on both paths, so run() on this thread returns and the join does not wait forever.
    app.quit();
  });
  support::Status status = app.run(window);
  driver.join();
  return status;
}

Json evaluate(Application& app, const std::string& body) {
  support::Result<Json> result = app.evaluateScript(body, patience);
  if (!result) {
    ADD_FAILURE() << "script failed: " << result.error().message() << "\n" << body;
    // A null result lets the test go on and fail its own comparisons instead of stopping at this
    // call.
    return nullptr;
  }
  return *result;
}

// The condition is tried before any sleep, so one that already holds returns at once; with 60 s of
// patience and 20 ms pauses it is tried about 3000 times.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

LogCapture::LogCapture() {
  // The lambda holds its own copy of the shared pointer, so the journal stays alive for as long as
  // the log keeps the callback.
  support::setLogCapture([lines = lines_](const std::string& line) { lines->add(line); });
}

LogCapture::~LogCapture() {
  support::setLogCapture({});
}

bool LogCapture::waitFor(const std::string& text) const {
  return eventually([&] { return lines_->contains(text); });
}

std::vector<std::string> LogCapture::lines() const {
  return lines_->entries();
}

void onGtkThread(const std::function<void()>& task) {
  // Shared with the queued call: a GTK thread that never gets to it (a stuck main loop)
  // fails the test after the tests' patience instead of holding it until the test runner
  // kills it, and the call, should it run later, still finds its job.
  struct Job {
    std::function<void()> task;
    std::promise<void> done;
  };
  // Both the waiting side and the idle callback hold the job, so whichever finishes last frees it.
  auto job = std::make_shared<Job>(Job{task, {}});
  std::future<void> done = job->done.get_future();
  // Always through an idle source: g_main_context_invoke would run the task on this
  // thread whenever the main loop is between two iterations.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        // The data pointer is a heap-allocated shared_ptr; the destroy callback below deletes it
        // once the source is removed.
        auto& job = *static_cast<std::shared_ptr<Job>*>(data);
        job->task();
        job->done.set_value();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Job>(job),
      +[](gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); });
  // On timeout the test fails but this function still returns.
  if (done.wait_for(patience) != std::future_status::ready) {
    ADD_FAILURE() << "the GTK thread did not run a task within " << patience.count() << " ms";
  }
}

}  // namespace corvane::shell::testing
