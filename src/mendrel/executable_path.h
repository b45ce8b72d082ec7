// The path of the running executable, as the kernel reports it through /proc/self/exe.
// After the file has been replaced the kernel names the moved-aside old file, and once
// that is removed it appends " (deleted)", which is taken off here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace mendrel {

corvane::support::Result<std::string> executablePath();

// The link target with a trailing " (deleted)" removed.
std::string trimDeletedSuffix(std::string_view target);

// Tests run a copy of an executable in a temporary folder: while an override is set,
// executablePath() returns it instead of asking the kernel. nullopt restores the kernel's.
void setExecutablePathOverride(std::optional<std::string> path);

}  // namespace mendrel
