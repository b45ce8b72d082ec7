// corvane-mix's commands: "info" prints the mixer state of a set of stems with settings
// applied, through the program's own loader and engine commands with a silent sound
// output; "render" writes their mix as the program's export does, through the same
// renderer, with the stems read block by block as it goes; "play" plays it.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace corvane::cli {

// Runs the command line `args` (without the program name). Results go to `out`; errors,
// usage and the progress line to `err`, which shows progress only when `errIsTerminal`.
int runMix(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           bool errIsTerminal);

}  // namespace corvane::cli
