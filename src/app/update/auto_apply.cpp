#include "app/update/auto_apply.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "mendrel/executable_path.h"
#include "mendrel/file_ops.h"
#include "mendrel/path_util.h"
#include "support/log.h"

namespace corvane::app {

bool canAutoApplyUpdate() {
  auto exe = mendrel::executablePath();
  if (!exe) {
    support::logLine("mendrel: automatic updates disabled: unable to resolve executable path: " +
                     exe.error().message());
    return false;
  }
  std::string path = *exe;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) path = resolved;
  const std::string folder = mendrel::dirName(path);
  const std::string probe =
      mendrel::joinPath(folder, "." + mendrel::baseName(path) + ".autoupdate-probe");
  // Made the way the new executable will be (afresh, never through a link someone left
  // there), so the probe proves exactly what an installation needs.
  auto& files = *mendrel::realFileOps();
  if (auto made = files.writeFile(probe, {}, 0755); !made) {
    support::logLine("mendrel: automatic updates disabled: executable location is not writable (" +
                     folder + "): " + made.error().message());
    return false;
  }
  (void)files.remove(probe);
  return true;
}

}  // namespace corvane::app
