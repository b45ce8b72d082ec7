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
  // Creates or truncates `path` with permission bits `mode` (subject to the umask),
  // writes all of `bytes` and closes it. A failed write leaves the partly written file.
  virtual corvane::support::Status writeFile(const std::string& path,
                                             std::span<const std::uint8_t> bytes, mode_t mode);
  virtual corvane::support::Status rename(const std::string& from, const std::string& to);
  virtual corvane::support::Status remove(const std::string& path);
};

// The real file system.
const std::shared_ptr<FileOps>& realFileOps();

}  // namespace mendrel
