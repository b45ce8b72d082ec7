// The program's arguments, and starting a program as a second process that outlives this
// one: the new program gets this program's environment, working folder and standard
// streams and nothing else of its state.
#include "mendrel/process_start.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "support/system_error.h"

extern char** environ;

namespace mendrel {

using corvane::support::fail;
using corvane::support::Result;
using corvane::support::Status;

namespace {

Result<std::vector<std::string>> kernelCommandLine() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file) return fail("read /proc/self/cmdline: cannot open");
  const std::string content((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\0', start);
    if (end == std::string::npos) end = content.size();
    arguments.emplace_back(content.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

// The signals that were ignored when this program was started, recorded before main
// runs. Libraries ignore some signals for themselves later on (SIGPIPE above all); the
// new program must start with the dispositions its launcher gave this one, not with
// those.
sigset_t ignoredAtStart() {
  sigset_t ignored;
  sigemptyset(&ignored);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      sigaddset(&ignored, signal);
    }
  }
  return ignored;
}

const sigset_t startIgnored = ignoredAtStart();

// Signals ignored now that were not ignored at the start: the new program gets them back
// at their default. Handlers need nothing: starting a program resets them anyway.
sigset_t ignoredSinceStart() {
  sigset_t reset;
  sigemptyset(&reset);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN &&
        sigismember(&startIgnored, signal) != 1) {
      sigaddset(&reset, signal);
    }
  }
  return reset;
}

// Starts path with argv and this program's environment without waiting for it. Only the
// three standard streams pass to the new program: every other descriptor this program
// holds (sockets, the sound device, log and state files) would otherwise stay open in
// it for its whole life. The shell's worker threads block signals; the new program
// starts with none blocked. Returns the error number of a failed start, 0 on success.
int spawnDetached(const std::string& path, char* const argv[]) {
  posix_spawn_file_actions_t actions;
  if (const int error = posix_spawn_file_actions_init(&actions); error != 0) return error;
  posix_spawnattr_t attributes;
  if (const int error = posix_spawnattr_init(&attributes); error != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return error;
  }
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  const sigset_t toDefault = ignoredSinceStart();
  int error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &noneBlocked);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &toDefault);
  if (error == 0) {
    error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  pid_t child = 0;
  if (error == 0) error = posix_spawn(&child, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

std::mutex overrideMutex;
std::optional<std::vector<std::string>> argumentsOverride;

}  // namespace

Result<std::vector<std::string>> commandLine() {
  {
    std::lock_guard lock(overrideMutex);
    if (argumentsOverride) return *argumentsOverride;
  }
  return kernelCommandLine();
}

void setCommandLineOverride(std::optional<std::vector<std::string>> arguments) {
  std::lock_guard lock(overrideMutex);
  argumentsOverride = std::move(arguments);
}

Status startDetached(const std::string& path, const std::vector<std::string>& arguments) {
  std::vector<std::string> copy = arguments;
  std::vector<char*> argv;
  argv.reserve(copy.size() + 1);
  for (auto& argument : copy) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Whatever this program still holds in its stdio buffers belongs before the new
  // program's output on the shared streams.
  std::fflush(nullptr);
  if (const int error = spawnDetached(path, argv.data()); error != 0) {
    return fail(corvane::support::systemError(error));
  }
  return {};
}

void endAfterRestart() {
  // The stdio buffers were flushed before the start, so nothing of this program's output
  // can land after the new program's; the operating system releases everything else.
  ::_exit(0);
}

}  // namespace mendrel
