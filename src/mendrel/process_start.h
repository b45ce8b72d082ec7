// Starting another program the way a restart needs it, and ending this one after it.
// Shared by the library's own restart and by programs that pick another file to start.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/error.h"

namespace mendrel {

// The program's own arguments as the kernel recorded them at its start (the first is
// the name it was started by).
corvane::support::Result<std::vector<std::string>> commandLine();
// Tests that check how the arguments are used: while an override is set, commandLine()
// returns it. nullopt restores the kernel's.
void setCommandLineOverride(std::optional<std::vector<std::string>> arguments);

// Starts `path` with `arguments` (the first being the name the new program sees itself
// started by) and this program's environment, working folder and standard streams,
// without waiting for it. No other descriptor passes over, no signal is blocked in the
// new program, and the signals ignored at this program's start stay so while those
// ignored since start get their default back. The error's text is the system's reason
// ("no such file or directory").
corvane::support::Status startDetached(const std::string& path,
                                       const std::vector<std::string>& arguments);

// Ends this process at once with status 0, without exit handlers or destructors: the
// program's threads are still running and would touch objects torn down under them.
// Call it after a successful startDetached (stdio buffers are flushed there).
[[noreturn]] void endAfterRestart();

}  // namespace mendrel
