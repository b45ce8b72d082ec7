// The file operations of the executable's replacement, behind an interface so tests can
// make single steps fail where the real system cannot be made to (a test running as
// root passes every permission check).
#pragma once

#include <sys/types.h>

#include <memory>
#include <span>
#include <string>

#include "support/error.h"

namespace mendrel {

class FileOps {
 public:
  virtual ~FileOps() = default;
  // Removes whatever is at `path`, creates a fresh file there with permission bits `mode`
  // (subject to the umask) that nothing else can have opened or linked (exclusively,
  // never through a symbolic link), writes all of `bytes`, flushes them to the disk and
  // closes it. A failed write leaves the partly written file.
  virtual corvane::support::Status writeFile(const std::string& path,
                                             std::span<const std::uint8_t> bytes, mode_t mode);
  // Flushes the folder's entries (renames, removals) to the disk.
  virtual corvane::support::Status syncFolder(const std::string& path);
  virtual corvane::support::Status rename(const std::string& from, const std::string& to);
  virtual corvane::support::Status remove(const std::string& path);
};

// The real file system.
const std::shared_ptr<FileOps>& realFileOps();

}  // namespace mendrel
