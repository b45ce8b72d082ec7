// A file written under a temporary name beside its destination and renamed over it only
// once it is complete, so the destination is either the old file or the whole new one,
// never a part.
#pragma once

#include <mutex>
#include <string>

#include "support/error.h"

namespace corvane::support {

class PendingFile {
 public:
  // Creates an empty temporary file in the directory of `destination` (of the file a
  // symbolic link leads to), with the mode of the file it replaces, or 0666 before the
  // umask for a new one. A destination that is there and cannot be written is refused, as
  // writing it in place would be; one that is no regular file (a device, a pipe) cannot be
  // replaced and is written directly.
  static Result<PendingFile> create(const std::string& destination);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  // Removes the temporary file unless it was committed.
  ~PendingFile() { abandon(); }

  // Where to write: the temporary file, or the destination itself when it is written
  // directly.
  const std::string& path() const { return temporary_; }
  // Renames the temporary file over the destination.
  Status commit();
  // Removes the temporary file, unless committed; safe from another thread while the
  // owner commits (one of the two wins). Returns whether it was committed.
  bool abandon() noexcept;

 private:
  PendingFile(std::string destination, std::string temporary, bool direct)
      : destination_(std::move(destination)), temporary_(std::move(temporary)), direct_(direct) {}

  std::string destination_;
  std::string temporary_;
  bool direct_ = false;  // the destination itself is written
  std::mutex mu_;
  bool settled_ = false;  // committed or abandoned
  bool committed_ = false;
};

}  // namespace corvane::support
