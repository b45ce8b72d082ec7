/*
 * Makes the state folder and takes an exclusive flock on install.lock inside it. makeFolders
 * creates each missing ancestor in turn, then checks that the result is a directory. lockInstall
 * calls it, opens the lock file and retries a non-blocking lock every 50 ms. It stops when the
 * lock is granted, another error occurs or the stop token is raised.
 */
#include "mendrel/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "mendrel/path_util.h"
#include "support/system_error.h"

namespace mendrel {

using corvane::support::fail;
using corvane::support::Result;
using corvane::support::Status;

namespace {

std::string failedCallText(std::string_view operation, const std::string& path, int error) {
  return std::string(operation) + " " + path + ": " +
         corvane::support::systemError(error).message();
}

}  // namespace

Status makeFolders(const std::string& folder) {
  // The search starts at 1 so a leading "/" never yields an empty or root prefix; for "s/a" the
  // prefixes are "s" and then the whole "s/a".
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string prefix = folder.substr(0, slash);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return fail(failedCallText("mkdir", prefix, errno));
    }
    if (slash == std::string::npos) break;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail("mkdir " + folder + ": not a directory");
  }
  return {};
}

std::string installLockPath(const std::string& stateFolder) {
  return joinPath(stateFolder, "install.lock");
}

Result<InstallLock> lockInstall(const std::string& stateFolder, std::stop_token abort,
                                const std::function<void(std::string_view)>& log) {
  if (auto made = makeFolders(stateFolder); !made) return std::unexpected(made.error());
  const std::string path = installLockPath(stateFolder);
  // O_NOFOLLOW refuses a symbolic link in place of the lock file; O_CLOEXEC keeps a program
  // started through exec from inheriting the descriptor, and with it the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(failedCallText("open", path, errno));
  InstallLock lock(fd);
  bool told = false;
  for (;;) {
    // The abort is looked at only after a refused attempt, so a token that is already raised still
    // gets one try at the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(failedCallText("lock", path, errno));
    if (!told && log) {
      log("update: another copy of the program is installing an update in " + stateFolder +
          "; waiting for it");
      told = true;
    }
    // A blocking flock could not be ended when the program closes; polling can.
    if (abort.stop_requested()) return fail("lock " + path + ": aborted");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace mendrel
