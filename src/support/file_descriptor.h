// Owning a file descriptor, and moving bytes through one whole: the one place where a
// descriptor is closed and where a read or write cut short by a signal or by the system
// is carried on.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>

namespace corvane::support {

// One open file descriptor, closed when its owner goes; -1 owns nothing.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes now; the errno of a failed close (whose data may not have reached the file),
  // 0 when it succeeded or nothing was held.
  int close() noexcept;

 private:
  int fd_ = -1;
};

// Reads up to `size` bytes, carrying on after interruptions and short reads until they are
// all there or the file ends: the bytes read, or the errno of a failure.
std::expected<std::size_t, int> readFull(int fd, void* into, std::size_t size) noexcept;
// The same at `offset`, without moving the file position.
std::expected<std::size_t, int> preadFull(int fd, void* into, std::size_t size,
                                          off_t offset) noexcept;
// Writes all `size` bytes, carrying on after interruptions and short writes; the errno of
// a failure.
std::expected<void, int> writeFull(int fd, const void* bytes, std::size_t size) noexcept;

}  // namespace corvane::support
