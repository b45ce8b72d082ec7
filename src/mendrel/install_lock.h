// An advisory lock in the state folder that two running copies of the program take
// around an installation, so they never replace the same executable at once.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/file_descriptor.h"

namespace mendrel {

// Creates `folder` and every missing parent (permission bits 0755), as "mkdir -p" does.
corvane::support::Status makeFolders(const std::string& folder);

// Held while it lives; the lock ends with the descriptor.
class InstallLock {
 public:
  InstallLock() = default;
  explicit InstallLock(int fd) : fd_(fd) {}
  InstallLock(InstallLock&& other) noexcept = default;
  InstallLock& operator=(InstallLock&& other) noexcept = default;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  ~InstallLock() = default;

 private:
  corvane::support::FileDescriptor fd_;
};

// The lock file "install.lock" inside the state folder.
std::string installLockPath(const std::string& stateFolder);

// Takes the lock on "install.lock" in `stateFolder` (created when missing). While another
// process holds it, says so once through `log` and waits for it, until `abort` is
// requested, which ends the wait with an error.
corvane::support::Result<InstallLock> lockInstall(const std::string& stateFolder,
                                                  std::stop_token abort,
                                                  const std::function<void(std::string_view)>& log);

}  // namespace mendrel
