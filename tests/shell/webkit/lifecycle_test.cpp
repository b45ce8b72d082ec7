// Services start in order before the page, a failing start-up ends the run naming the
// service, shutdown hooks run when the window closes, and the process ends promptly.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "shell_fixture.h"

namespace corvane::shell::testing {
namespace {

TEST(ShellLifecycle, ServicesStartInOrderBeforeThePageAndShutDownWhenTheWindowCloses) {
  auto journal = std::make_shared<Journal>();
  auto first = std::make_shared<TestService>("main.First", journal);
  auto second = std::make_shared<TestService>(
      "main.Second", journal,
      std::vector<Method>{Method{"Entries", {}, [journal](const Json&) -> support::Result<Json> {
                                   return journal->entries();
                                 }}});
  auto app = createTestApplication({first, second});
  const support::Status status = runWithPage(*app, testWindow(), [&](Application& app) {
    // What the page sees on its first call: both started, none shut down.
    EXPECT_EQ(evaluate(app, "return await corvane.call('main.Second.Entries', []);"),
              Json::parse(R"(["startup main.First", "startup main.Second"])"));
    EXPECT_FALSE(first->stopRequested());
  });
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(journal->entries(),
            (std::vector<std::string>{"startup main.First", "startup main.Second",
                                      "shutdown main.First", "shutdown main.Second"}));
  EXPECT_TRUE(first->stopRequested());
  EXPECT_TRUE(second->stopRequested());
  EXPECT_FALSE(app->run(testWindow())) << "an application runs once";
}

TEST(ShellLifecycle, AFailingStartupEndsTheRunNamingTheService) {
  auto journal = std::make_shared<Journal>();
  auto first = std::make_shared<TestService>("main.First", journal);
  auto failing = std::make_shared<TestService>("main.MixerService", journal, std::vector<Method>{},
                                               support::fail("no sound device"));
  auto third = std::make_shared<TestService>("main.Third", journal);
  auto app = createTestApplication({first, failing, third});
  const support::Status status = app->run(testWindow());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "service main.MixerService: no sound device");
  // What had started is shut down again; what came after never starts.
  EXPECT_EQ(journal->entries(),
            (std::vector<std::string>{"startup main.First", "startup main.MixerService",
                                      "shutdown main.First"}));
  EXPECT_TRUE(first->stopRequested());
}

struct ProbeRun {
  int status;
  std::string output;
};

ProbeRun runProbe(const std::string& arguments) {
  const std::string command = arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(ShellLifecycle, WithoutADisplayRunSaysSoAndStartsNothing) {
  const ProbeRun run =
      runProbe(std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + CORVANE_SHELL_PROBE);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("started"), std::string::npos) << run.output;
}

TEST(ShellLifecycle, ClosingTheWindowEndsTheProcessWithACallStillBlocked) {
  // The probe's service never answers its call; the probe must still end, with status 0,
  // after its shutdown hook, naming the call it leaves behind. A hang here fails through
  // the test's time limit.
  const ProbeRun run = runProbe(std::string(CORVANE_SHELL_PROBE) + " blocked");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("started\n"), std::string::npos) << run.output;
  const std::size_t shutdown = run.output.find("shutdown\n");
  const std::size_t abandoned =
      run.output.find(" shell: closing without waiting for call probe.Service.Block\n");
  const std::size_t ended = run.output.find("ended\n");
  ASSERT_NE(abandoned, std::string::npos) << run.output;
  EXPECT_LT(shutdown, abandoned) << run.output;
  EXPECT_LT(abandoned, ended) << run.output;
}

}  // namespace
}  // namespace corvane::shell::testing
