// Restarting the program: the running executable's file replaces this process with the
// same arguments, environment, working folder and standard streams. The restart runs in
// a forked child, pointed at a probe program that reports how it was started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "fixtures/release_tools.h"
#include "mendrel/executable_path.h"
#include "mendrel/kit.h"

namespace mendrel {
namespace {

std::vector<std::string> ownArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\0', start);
    arguments.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

TEST(RestartCurrentProcess, StartsTheExecutableInPlaceOfThisProcess) {
  testing::TempDir dir;
  const std::string report = dir.file("report");
  const std::string output = dir.file("stdout");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::close(out);
    ::setenv("MENDREL_PROBE_OUT", report.c_str(), 1);
    ::setenv("MENDREL_PROBE_MARKER", "from the old process", 1);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(4);
    setExecutablePathOverride(MENDREL_RESTART_PROBE);
    auto restarted = restartCurrentProcess();
    ::_exit(restarted ? 5 : 3);  // only reached when the restart failed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);  // the probe's own status: it ran in the child's place

  std::vector<std::string> expected = {"cwd=" + dir.path(), "marker=from the old process",
                                       std::string("arg=") + MENDREL_RESTART_PROBE};
  const auto arguments = ownArguments();
  for (std::size_t i = 1; i < arguments.size(); ++i) expected.push_back("arg=" + arguments[i]);
  std::vector<std::string> reported;
  std::istringstream lines(testing::readFile(report));
  for (std::string line; std::getline(lines, line);) reported.push_back(line);
  EXPECT_EQ(reported, expected);
  EXPECT_EQ(testing::readFile(output), "probe on stdout\n");
}

TEST(RestartCurrentProcess, FailureIsReturnedAndThisProcessGoesOn) {
  testing::TempDir dir;
  setExecutablePathOverride(dir.file("gone"));
  auto restarted = restartCurrentProcess();
  setExecutablePathOverride(std::nullopt);
  ASSERT_FALSE(restarted.has_value());
  EXPECT_EQ(restarted.error().message(),
            "restart " + dir.file("gone") + ": No such file or directory");

  // The controller's default restart function is this one.
  setExecutablePathOverride(dir.file("gone"));
  auto kit = Kit::New(Config{});
  auto viaKit = kit->Restart();
  setExecutablePathOverride(std::nullopt);
  ASSERT_FALSE(viaKit.has_value());
  EXPECT_EQ(viaKit.error().message(), restarted.error().message());
}

}  // namespace
}  // namespace mendrel
