// What the shell's WebKit tests share: a service that records its lifecycle, a way to run
// an application with the test page while the test drives it from another thread, and
// waiting with deadlines instead of fixed sleeps.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/application.h"

namespace corvane::shell::testing {

using namespace std::chrono_literals;

// Long enough for a loaded two-core machine, short enough that a hang fails the test.
inline constexpr std::chrono::milliseconds patience = 60s;

// Lines in the order they were added, from any thread.
class Journal {
 public:
  void add(std::string entry);
  std::vector<std::string> entries() const;
  bool contains(const std::string& entry) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class TestService : public Service {
 public:
  TestService(std::string name, std::shared_ptr<Journal> journal, std::vector<Method> methods = {},
              support::Status startupResult = {});
  std::string name() const override { return name_; }
  support::Status startup(std::stop_token stop) override;
  void shutdown() override;
  std::vector<Method> methods() override { return methods_; }
  bool stopRequested() const;

 private:
  std::string name_;
  std::shared_ptr<Journal> journal_;
  std::vector<Method> methods_;
  support::Status startupResult_;
  mutable std::mutex mutex_;
  std::stop_token stop_;
};

// The test application: the test page of the test bundle, the given services, the page
// files sent with `contentSecurityPolicy` as their header (none when empty).
std::unique_ptr<Application> createTestApplication(std::vector<std::shared_ptr<Service>> services,
                                                   std::string contentSecurityPolicy = {});

// The window the tests open: the start path is a file of the test page.
WindowOptions testWindow(std::string startPath = "/");

// Runs `app` on this thread; `drive` runs on a thread of its own once the page has loaded,
// and the window closes when it returns. The result is run()'s.
support::Status runWithPage(Application& app, const WindowOptions& window,
                            const std::function<void(Application&)>& drive);

// evaluateScript with the tests' patience; a failure fails the test and gives null.
Json evaluate(Application& app, const std::string& body);

// Polls `condition` until it holds or `patience` runs out; gives whether it held.
bool eventually(const std::function<bool()>& condition);

// Collects the shell's log lines while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  bool waitFor(const std::string& text) const;
  std::vector<std::string> lines() const;

 private:
  std::shared_ptr<Journal> lines_ = std::make_shared<Journal>();
};

// Runs `task` on the GTK thread and waits for it (for tests that work the dialogs).
void onGtkThread(const std::function<void()>& task);

}  // namespace corvane::shell::testing
