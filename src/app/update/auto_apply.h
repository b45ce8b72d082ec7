// Whether available updates may be installed without asking: only when this program can
// write the folder its executable lies in.
#pragma once

namespace corvane::app {

// Creates and removes the probe ".<name>.autoupdate-probe" beside the running executable
// (links resolved). False, with a log line saying why, when the executable's path is
// unknown or the folder cannot be written.
bool canAutoApplyUpdate();

}  // namespace corvane::app
