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
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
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
  if (::close(fd) != 0) return fail(failedCallText("close", path));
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
