/*
 * Finds the running executable's path by reading the /proc/self/exe link, unless an override set
 * through setExecutablePathOverride is in force. The override is read and written under one mutex,
 * so the two calls may come from different threads.
 */
#include "mendrel/executable_path.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "support/system_error.h"

namespace mendrel {
namespace {

std::mutex overrideMutex;
std::optional<std::string> pathOverride;

}  // namespace

std::string trimDeletedSuffix(std::string_view target) {
  constexpr std::string_view kDeleted = " (deleted)";
  // Only one trailing suffix is removed.
  if (target.ends_with(kDeleted)) target.remove_suffix(kDeleted.size());
  return std::string(target);
}

corvane::support::Result<std::string> executablePath() {
  {
    std::lock_guard lock(overrideMutex);
    if (pathOverride) return *pathOverride;
  }
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      return corvane::support::fail(std::string("readlink /proc/self/exe: ") +
                                    corvane::support::systemError(errno).message());
    }
    // readlink adds no terminator and cuts long targets, so only a length below the buffer size is
    // certainly whole; the buffer grows 4096, 8192 and so on until the target fits.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return trimDeletedSuffix(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
    }
    buffer.resize(buffer.size() * 2);  // the target may have been cut short: ask again
  }
}

void setExecutablePathOverride(std::optional<std::string> path) {
  std::lock_guard lock(overrideMutex);
  pathOverride = std::move(path);
}

}  // namespace mendrel
