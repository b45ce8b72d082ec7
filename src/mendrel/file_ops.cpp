#include "mendrel/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/system_error.h"

namespace mendrel {

using corvane::support::fail;
using corvane::support::Status;

namespace {

std::string failedCallText(std::string_view operation, const std::string& path) {
  return std::string(operation) + " " + path + ": " +
         corvane::support::systemError(errno).message();
}

}  // namespace

Status FileOps::writeFile(const std::string& path, std::span<const std::uint8_t> bytes,
                          mode_t mode) {
  // A file left from an earlier run, or a link someone put in its place, is removed
  // rather than written through.
  (void)::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(failedCallText("open", path));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      const std::string message = failedCallText("write", path);
      ::close(fd);
      return fail(message);
    }
    done += static_cast<std::size_t>(written);
  }
  // The bytes reach the disk before any rename makes them the executable, so a power
  // cut cannot leave an empty file under the executable's name.
  if (::fsync(fd) != 0) {
    const std::string message = failedCallText("sync", path);
    ::close(fd);
    return fail(message);
  }
  if (::close(fd) != 0) return fail(failedCallText("close", path));
  return {};
}

Status FileOps::syncFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(failedCallText("open", path));
  const bool synced = ::fsync(fd) == 0;
  const std::string message = synced ? "" : failedCallText("sync", path);
  ::close(fd);
  if (!synced) return fail(message);
  return {};
}

Status FileOps::rename(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return fail("rename " + from + " " + to + ": " +
                corvane::support::systemError(errno).message());
  }
  return {};
}

Status FileOps::remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(failedCallText("remove", path));
  return {};
}

const std::shared_ptr<FileOps>& realFileOps() {
  static const std::shared_ptr<FileOps> real = std::make_shared<FileOps>();
  return real;
}

}  // namespace mendrel
