// A whole program over the shell, for what a test process cannot check on itself: how
// run() ends without a display, and that the process ends at once, with status 0, when
// its window closes while a page call is still blocked in a service.
//   shell_no_display_probe             run; print "started" if the service starts
//   shell_no_display_probe blocked     load the page, start a call that never returns,
//                                      close the window, end as main() does
#include <cstdio>
#include <cstring>
#include <thread>

#include "shell/application.h"
#include "shell_test_page.h"
#include "support/log.h"

namespace {

using corvane::shell::Json;

class ProbeService : public corvane::shell::Service {
 public:
  std::string name() const override { return "probe.Service"; }
  corvane::support::Status startup(std::stop_token) override {
    std::puts("started");
    std::fflush(stdout);
    return {};
  }
  void shutdown() override {
    std::puts("shutdown");
    std::fflush(stdout);
  }
  std::vector<corvane::shell::Method> methods() override {
    return {{"Block", {}, [](const Json&) -> corvane::support::Result<Json> {
               // Never answers: the process must end without it.
               for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
             }}};
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool blocked = argc > 1 && std::strcmp(argv[1], "blocked") == 0;
  shell_test_page_register_resource();
  corvane::shell::ApplicationOptions options;
  options.name = "corvane-probe";
  options.services = {std::make_shared<ProbeService>()};
  options.assets.resourceRoot = "/test/shell/page";
  auto app = corvane::shell::createApplication(std::move(options));
  std::thread driver;
  if (blocked) {
    driver = std::thread([&app] {
      for (int i = 0; i < 3000; ++i) {
        auto started = app->evaluateScript(
            "window.pending = corvane.call('probe.Service.Block', []); return true;",
            std::chrono::seconds(60));
        if (started) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      app->quit();
    });
  }
  corvane::shell::WindowOptions window;
  window.title = "probe";
  const corvane::support::Status status = app->run(window);
  if (driver.joinable()) driver.join();
  if (!status) {
    corvane::support::logLine(status.error().message());
    corvane::shell::endProcess(1);
  }
  std::puts("ended");
  corvane::shell::endProcess(0);
}
