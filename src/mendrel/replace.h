// Putting a new executable in place of the running one, and proving beforehand that
// its folder can be written.
#pragma once

#include <optional>

#include "mendrel/file_ops.h"
#include "mendrel/stream.h"

namespace mendrel {

struct ReplaceOutcome {
  std::optional<corvane::support::Error> error;
  // Set when the executable could not be moved back after the new file failed to
  // take its place: the executable is then left under the old file's name.
  std::optional<corvane::support::Error> recoveryError;
};

// The new file ".<base>.new" and the old file ".<base>.old" beside `executable`.
std::string newFilePath(const std::string& executable);
std::string oldFilePath(const std::string& executable);

// Writes the stream's bytes to the new file beside `target` (mode 0755, flushed to the
// disk), moves `target` aside to the old file (removing a stale one first), moves the new
// file to the target's name, removes the old file and flushes the folder. When the last
// move fails, the old file is moved back. `target` is the running executable's path, or
// the file an earlier update of this run installed; `files` is the file system to act on.
ReplaceOutcome fromStream(ReadCloser& stream, const std::string& target,
                          FileOps& files = *realFileOps());

// Creates and removes the new file, to prove the executable's folder is writable.
corvane::support::Status canUpdate(FileOps& files = *realFileOps());

}  // namespace mendrel
