/*
 * Finds the file to start after an update and starts it. When called, the function made by
 * restartWithUpdatedExecutable reads the running executable's path and the command line again. It
 * asks resolveRestartTarget for the first executable among restartCandidates, then starts that
 * file detached with the same arguments. The candidates come from resolveArgs0Path and lookPath,
 * which search PATH as a shell does. Both return an empty string when nothing matches, and empty
 * candidates are dropped.
 */
#include "app/update/restart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "mendrel/executable_path.h"
#include "mendrel/path_util.h"
#include "mendrel/process_start.h"
#include "support/text.h"

namespace corvane::app {

using support::Error;
using support::Status;
using support::trimSpace;

namespace {

// stat follows links, and any one of the owner, group or other execute bits is enough; a missing
// file gives false.
bool isExecutableFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return !S_ISDIR(info.st_mode) && (info.st_mode & 0111) != 0;
}

// The name a moved-aside old file ".<name>.old" stands for; empty when the base name is
// not of that form.
std::string nameBeforeMovingAside(const std::string& base) {
  // ".app.old" gives "app"; "app.old" and ".app" give empty.
  if (!base.starts_with('.') || !base.ends_with(".old")) return "";
  std::string name = base.substr(1);
  if (name.ends_with(".old")) name.resize(name.size() - 4);
  return name;
}

}  // namespace

std::string lookPath(std::string_view name) {
  const std::string file = trimSpace(name);
  if (file.empty()) return "";
  // A name with a slash is not searched for, as in a shell.
  if (file.find('/') != std::string::npos) {
    return file.front() == '/' && isExecutableFile(file) ? mendrel::cleanPath(file) : "";
  }
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "";
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = folders.find(':', start);
    const std::string folder =
        folders.substr(start, colon == std::string::npos ? colon : colon - start);
    // An empty entry stands for the working folder.
    const std::string candidate = mendrel::joinPath(folder.empty() ? "." : folder, file);
    // The first executable match ends the search even when it is relative. With PATH unset the
    // only entry is empty, so "./name" is tried and the result is empty either way.
    if (isExecutableFile(candidate)) return candidate.front() == '/' ? candidate : "";
    if (colon == std::string::npos) return "";
    start = colon + 1;
  }
}

std::string resolveArgs0Path() {
  auto arguments = mendrel::commandLine();
  const std::string first = arguments && !arguments->empty() ? trimSpace(arguments->front()) : "";
  if (first.empty()) return "";
  if (first.find('/') == std::string::npos) return lookPath(first);
  if (first.front() == '/') return mendrel::cleanPath(first);
  char cwd[PATH_MAX];
  // If the working folder cannot be read, the relative argument is returned unchanged.
  if (::getcwd(cwd, sizeof cwd) == nullptr) return first;
  return mendrel::joinPath(cwd, first);
}

std::vector<std::string> restartCandidates(std::string_view exeText, std::string_view nameText) {
  const std::string exe = trimSpace(exeText);
  if (exe.empty()) return {};
  const std::string name = trimSpace(nameText);
  const std::string folder = mendrel::dirName(exe);
  std::vector<std::string> candidates;
  const auto add = [&](std::string_view candidate) {
    std::string trimmed = trimSpace(candidate);
    if (!trimmed.empty() &&
        std::find(candidates.begin(), candidates.end(), trimmed) == candidates.end()) {
      candidates.push_back(std::move(trimmed));
    }
  };
  // Example: exe "/opt/x/.app.old" with name "app" gives the resolved first argument, then
  // "/opt/x/app" once (its second add is dropped), "/opt/x/.app.old", the PATH match, and the two
  // system folders.
  add(resolveArgs0Path());
  if (const std::string original = nameBeforeMovingAside(mendrel::baseName(exe));
      !original.empty()) {
    add(mendrel::joinPath(folder, original));
  }
  if (!name.empty()) add(mendrel::joinPath(folder, name));
  add(exe);
  if (!name.empty()) {
    add(lookPath(name));
    add(mendrel::joinPath("/usr/bin", name));
    add(mendrel::joinPath("/usr/local/bin", name));
  }
  return candidates;
}

std::string resolveRestartTarget(std::string_view exe, std::string_view name) {
  for (const std::string& candidate : restartCandidates(exe, name)) {
    if (isExecutableFile(candidate)) return candidate;
  }
  // Falling back to exe means a start is still attempted, so its failure is what reaches the
  // caller.
  return trimSpace(exe);
}

std::function<Status()> restartWithUpdatedExecutable(std::string_view appName) {
  // The name is trimmed once here. The executable path and the arguments are read only when the
  // function runs, after the update has moved the files.
  return [name = trimSpace(appName)]() -> Status {
    auto exe = mendrel::executablePath();
    if (!exe) return std::unexpected(exe.error());
    const std::string target = resolveRestartTarget(*exe, name);
    auto arguments = mendrel::commandLine();
    if (!arguments) return std::unexpected(arguments.error());
    const std::string args0 = arguments->empty() ? "" : arguments->front();
    // The new program sees the same arguments, its first included, as this one did.
    std::vector<std::string> argv = *arguments;
    // With no arguments at all, the target is passed as the first one.
    if (argv.empty()) argv.push_back(target);

    auto started = mendrel::startDetached(target, argv);
    if (started) mendrel::endAfterRestart();
    const std::string context = "restart failed (target=" + support::quote(target) +
                                " executable=" + support::quote(*exe) +
                                " args0=" + support::quote(args0) + ")";
    // When the target is the executable itself, there is nothing else to try, so the first start's
    // error is returned.
    if (target == *exe) return support::failWrap(context, started.error());
    // After an update, the running executable's path names the moved-aside old file, so that is
    // what this second start runs.
    auto fallback = mendrel::startDetached(*exe, argv);
    if (fallback) mendrel::endAfterRestart();
    return support::fail(
        Error(context + ": " + started.error().message() +
                  " (fallback to executable failed: " + fallback.error().message() + ")",
              started.error()));
  };
}

}  // namespace corvane::app
