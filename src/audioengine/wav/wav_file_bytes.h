// A stem file read from disk piece by piece: the parse's view of its chunk headers, and
// what the file looked like when it was opened, to tell that it has not changed since.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "audioengine/wav/wav_format.h"
#include "support/error.h"

namespace corvane::audioengine {

// Reads `size` bytes at `offset` into `into`: the bytes read, fewer only at the end of the
// file, or the system's error.
support::Result<std::size_t> readAt(int fd, std::uint8_t* into, std::size_t size,
                                    std::uint64_t offset);

// A file's size and times when it was opened; any write, truncation or replacement of its
// content since then changes one of them.
struct FileIdentity {
  off_t size;
  timespec modified;
  timespec changed;

  explicit FileIdentity(const struct stat& info)
      : size(info.st_size), modified(info.st_mtim), changed(info.st_ctim) {}
  bool same(const struct stat& info) const {
    return info.st_size == size && info.st_mtim.tv_sec == modified.tv_sec &&
           info.st_mtim.tv_nsec == modified.tv_nsec && info.st_ctim.tv_sec == changed.tv_sec &&
           info.st_ctim.tv_nsec == changed.tv_nsec;
  }
};

// The parse's view of a file on disk: its opening bytes and chunk headers, read a window
// at a time so that a file of many small chunks costs few reads.
class FileWavBytes final : public WavBytes {
 public:
  FileWavBytes(int fd, const std::string& path, std::uint64_t size)
      : fd_(fd), path_(path), size_(size) {}

  support::Result<const std::uint8_t*> at(std::uint64_t offset, std::size_t count) override;

 private:
  int fd_;
  const std::string& path_;
  std::uint64_t size_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
  std::uint8_t window_[65536];
};

}  // namespace corvane::audioengine
