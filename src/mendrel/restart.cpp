// Restarting replaces the process image with execve rather than starting a second
// process and exiting: the new program keeps the process id, the working folder and the
// standard streams, and a terminal or supervisor that waits for the program keeps
// waiting for the new one. The old program ends at once, without exit handlers, and
// never returns from here; its exit status is the new program's.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mendrel/executable_path.h"
#include "mendrel/kit.h"

extern char** environ;

namespace mendrel {

using corvane::support::fail;
using corvane::support::Result;
using corvane::support::Status;

namespace {

// The program's own arguments as the kernel recorded them at its start.
Result<std::vector<std::string>> commandLine() {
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

}  // namespace

Status restartCurrentProcess() {
  auto path = executablePath();
  if (!path) return std::unexpected(path.error());
  auto arguments = commandLine();
  if (!arguments) return std::unexpected(arguments.error());

  std::vector<char*> argv;
  argv.push_back(path->data());
  for (std::size_t i = 1; i < arguments->size(); ++i) argv.push_back((*arguments)[i].data());
  argv.push_back(nullptr);

  // Whatever this program still holds in its stdio buffers belongs before the new
  // program's output.
  std::fflush(nullptr);
  // Worker threads of the shell may block signals; the new program must not start
  // with them blocked.
  sigset_t none;
  sigset_t previous;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, &previous);
  ::execve(path->c_str(), argv.data(), environ);
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return fail("restart " + *path + ": " + std::strerror(error));
}

}  // namespace mendrel
