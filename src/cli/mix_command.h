// corvane-mix's commands: "info" prints the mixer state of a set of stems with settings
// applied, "render" writes their mix as the program's export does. Both go through the
// program's own loader, engine commands, export snapshot and writer, with a silent
// sound output.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace corvane::cli {

inline constexpr int kExitOK = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// Runs the command line `args` (without the program name). Results go to `out`; errors,
// usage and the progress line to `err`, which shows progress only when `errIsTerminal`.
int runMix(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           bool errIsTerminal);

}  // namespace corvane::cli
