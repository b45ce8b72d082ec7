// Restarting starts the running executable's file as a second process and then ends this
// one with status 0: the new program gets this program's arguments, environment, working
// folder and standard streams, and whoever waits for this program sees it finish cleanly
// once the new one is on its way.
#include <string>
#include <vector>

#include "mendrel/executable_path.h"
#include "mendrel/kit.h"
#include "mendrel/process_start.h"

namespace mendrel {

using corvane::support::Status;

Status restartCurrentProcess() {
  auto path = executablePath();
  if (!path) return std::unexpected(path.error());
  auto arguments = commandLine();
  if (!arguments) return std::unexpected(arguments.error());
  // The first argument stays as this program was started with, the way a shell or
  // launcher would have given it; the file started is the executable's path itself.
  if (arguments->empty()) arguments->push_back(*path);
  if (auto started = startDetached(*path, *arguments); !started) {
    return corvane::support::failWrap("restart " + *path, started.error());
  }
  endAfterRestart();
}

}  // namespace mendrel
