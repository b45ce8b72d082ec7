// Restarting into an installed update: which file to start (after an update the running
// executable's path names the moved-aside old file, not the new one), and the restart
// function the update service calls when the page asks for it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace corvane::app {

// A restart function for the update library: starts resolveRestartTarget(the running
// executable's path, appName) with this program's arguments, environment, working folder
// and standard streams, and ends this process with status 0. If that start fails and the
// target is another file, the running executable's path is started instead. It returns
// only when nothing could be started:
//   restart failed (target="…" executable="…" args0="…"): <cause>[ (fallback to executable failed:
//   <text>)]
std::function<support::Status()> restartWithUpdatedExecutable(std::string_view appName);

// The files a restart may start, in order of preference, without repeats: the first
// argument resolved, the name an old file ".<name>.old" was moved aside from, the
// application's name beside the executable, the executable itself, then the name
// through PATH, in /usr/bin and in /usr/local/bin.
std::vector<std::string> restartCandidates(std::string_view exe, std::string_view name);
// The first candidate that is an existing file (not a folder) with an execute bit; the
// trimmed exe when none is.
std::string resolveRestartTarget(std::string_view exe, std::string_view name);
// The program's first argument as a path: looked up through PATH when it has no "/",
// made absolute against the working folder otherwise; empty when there is none.
std::string resolveArgs0Path();
// The executable file `name` in the folders of PATH, as a shell finds it; empty when
// there is none, or when the match would be relative to the working folder.
std::string lookPath(std::string_view name);

}  // namespace corvane::app
