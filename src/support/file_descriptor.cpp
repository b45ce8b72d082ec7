#include "support/file_descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace corvane::support {

void FileDescriptor::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int FileDescriptor::close() noexcept {
  if (fd_ < 0) return 0;
  // Never retried after EINTR: Linux has released the descriptor by then, and a retry
  // could close one that another thread has just been given.
  const int result = ::close(release());
  return result == 0 || errno == EINTR ? 0 : errno;
}

namespace {

// `transfer(done)` moves bytes from `done` on and returns what the system call returned.
template <typename Transfer>
std::expected<std::size_t, int> whole(std::size_t size, Transfer&& transfer) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = transfer(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::expected<std::size_t, int> readFull(int fd, void* into, std::size_t size) noexcept {
  auto* bytes = static_cast<char*>(into);
  return whole(size, [&](std::size_t done) { return ::read(fd, bytes + done, size - done); });
}

std::expected<std::size_t, int> preadFull(int fd, void* into, std::size_t size,
                                          off_t offset) noexcept {
  auto* bytes = static_cast<char*>(into);
  return whole(size, [&](std::size_t done) {
    return ::pread(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
  });
}

std::expected<void, int> writeFull(int fd, const void* bytes, std::size_t size) noexcept {
  const auto* from = static_cast<const char*>(bytes);
  auto written =
      whole(size, [&](std::size_t done) { return ::write(fd, from + done, size - done); });
  if (!written) return std::unexpected(written.error());
  // A write of 0 bytes for a non-empty request is no progress; say so rather than spin.
  if (*written < size) return std::unexpected(EIO);
  return {};
}

}  // namespace corvane::support
