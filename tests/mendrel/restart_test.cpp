// Restarting the program: the running executable's file starts as a new process with the
// same arguments, environment, working folder and standard streams, and the old process
// ends at once with status 0. The restart runs in a forked child, pointed at a probe
// program that reports how it was started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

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

std::string statusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) == 0) {
      return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    }
  }
  return "?";
}

// The signals this test program's launcher left ignored, read before main runs: the
// restarted program must start with these, whatever the old one ignored since.
const std::string ignoredAtStart = statusField("SigIgn");

// glibc keeps signals 32 and 33 for its own threads, and its process start leaves them
// ignored in the new program; its runtime installs its handlers there when it needs them.
// The comparison leaves those two out.
std::string withoutLibcInternalSignals(const std::string& mask) {
  const auto bits = std::stoull(mask, nullptr, 16) & ~((1ULL << 31) | (1ULL << 32));
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", bits);
  return text;
}

std::string readAll(int descriptor) {
  std::string content;
  char buffer[4096];
  for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

// Waits up to ten seconds for the child to end; its wait status, or nullopt.
std::optional<int> waitForExit(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) return status;
    if (ended < 0) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// The child holds an extra descriptor without close-on-exec, blocks one signal and
// ignores another before it restarts: none of that may reach the new program. The probe
// is told to read its standard input to the end before it reports, and this side closes
// that input only after the old process has ended: a restart that waited for the new
// program would never end.
TEST(RestartCurrentProcess, StartsTheExecutableAndEndsThisProcessAtOnce) {
  testing::TempDir dir;
  const std::string report = dir.file("report");
  int input[2];
  int output[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(output), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    for (const int descriptor : {input[0], input[1], output[0], output[1]}) ::close(descriptor);
    if (::open("/dev/null", O_RDONLY) < 0) ::_exit(6);  // left open, inheritable
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    ::signal(SIGUSR2, SIG_IGN);
    ::setenv("MENDREL_PROBE_OUT", report.c_str(), 1);
    ::setenv("MENDREL_PROBE_MARKER", "from the old process", 1);
    ::setenv("MENDREL_PROBE_WAIT_INPUT", "1", 1);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(4);
    setExecutablePathOverride(MENDREL_RESTART_PROBE);
    auto restarted = restartCurrentProcess();
    ::_exit(restarted ? 5 : 3);  // only reached when the restart did not end the process
  }
  ::close(input[0]);
  ::close(output[1]);
  const auto status = waitForExit(child);
  ::close(input[1]);  // now the probe may go on
  const std::string printed = readAll(output[0]);
  ::close(output[0]);
  if (!status) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    FAIL() << "the old process did not end while the new one was still running";
  }
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  const auto arguments = ownArguments();
  ASSERT_FALSE(arguments.empty());
  std::vector<std::string> expected = {"cwd=" + dir.path(), "marker=from the old process"};
  for (const auto& argument : arguments) expected.push_back("arg=" + argument);
  expected.push_back("fds=0,1,2");
  expected.push_back("blocked=0000000000000000");
  expected.push_back("ignored=" + withoutLibcInternalSignals(ignoredAtStart));
  std::vector<std::string> reported;
  std::istringstream lines(testing::readFile(report));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("ignored="))
      line = "ignored=" + withoutLibcInternalSignals(line.substr(8));
    reported.push_back(line);
  }
  EXPECT_EQ(reported, expected);
  EXPECT_EQ(printed, "probe on stdout\n");
}

struct StartFailure {
  const char* name;
  bool createFile;  // a plain file without execute permission, else no file at all
  const char* reason;
};

class RestartStartFailure : public ::testing::TestWithParam<StartFailure> {};

TEST_P(RestartStartFailure, IsReturnedAndThisProcessGoesOn) {
  testing::TempDir dir;
  const std::string target = dir.file("corvane");
  if (GetParam().createFile) testing::writeFile(target, "#!/bin/sh\nexit 0\n", 0644);
  setExecutablePathOverride(target);
  auto restarted = restartCurrentProcess();
  setExecutablePathOverride(std::nullopt);
  ASSERT_FALSE(restarted.has_value());
  EXPECT_EQ(restarted.error().message(), "restart " + target + ": " + GetParam().reason);

  // The controller's default restart function is this one.
  setExecutablePathOverride(target);
  auto kit = Kit::New(Config{});
  auto viaKit = kit->Restart();
  setExecutablePathOverride(std::nullopt);
  ASSERT_FALSE(viaKit.has_value());
  EXPECT_EQ(viaKit.error().message(), restarted.error().message());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestartStartFailure,
    ::testing::Values(StartFailure{"Missing", false, "no such file or directory"},
                      StartFailure{"NotExecutable", true, "permission denied"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mendrel
