#include "mendrel/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/file_descriptor.h"
#include "support/system_error.h"

namespace mendrel {

using corvane::support::fail;
using corvane::support::Status;

namespace {

std::string failedCallText(std::string_view operation, const std::string& path, int err = errno) {
  return std::string(operation) + " " + path + ": " + corvane::support::systemError(err).message();
}

}  // namespace

Status FileOps::writeFile(const std::string& path, std::span<const std::uint8_t> bytes,
                          mode_t mode) {
  // A file left from an earlier run, or a link someone put in its place, is removed
  // rather than written through.
  (void)::unlink(path.c_str());
  corvane::support::FileDescriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) return fail(failedCallText("open", path));
  if (auto written = corvane::support::writeFull(file.get(), bytes.data(), bytes.size());
      !written) {
    return fail(failedCallText("write", path, written.error()));
  }
  // The bytes reach the disk before any rename makes them the executable, so a power
  // cut cannot leave an empty file under the executable's name.
  if (::fsync(file.get()) != 0) return fail(failedCallText("sync", path));
  if (const int err = file.close(); err != 0) return fail(failedCallText("close", path, err));
  return {};
}

Status FileOps::syncFolder(const std::string& path) {
  corvane::support::FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail(failedCallText("open", path));
  if (::fsync(folder.get()) != 0) return fail(failedCallText("sync", path));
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
