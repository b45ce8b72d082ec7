// Reading a stem file that has no size of its own (a pipe or a device) whole: one buffer
// kept from file to file, sized by the file's own size where it has one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/error.h"

namespace corvane::audioengine {

class WholeFileReader {
 public:
  // The most bytes read from a file that has no size of its own (a pipe or a device)
  // before it is refused: no RIFF file is longer than its 32-bit size field allows.
  static constexpr std::size_t kMaxUnsizedFileBytes = (std::size_t{1} << 32) + 7;

  explicit WholeFileReader(std::size_t maxUnsizedFileBytes = kMaxUnsizedFileBytes)
      : maxUnsizedFileBytes_(maxUnsizedFileBytes) {}
  WholeFileReader(const WholeFileReader&) = delete;
  WholeFileReader& operator=(const WholeFileReader&) = delete;
  ~WholeFileReader() { release(); }

  // Reads the file open at `fd` into the buffer, from where it stands (left open: a pipe
  // can be opened only once). A file that is no RIFF/WAVE file is read only as far as its
  // first bytes show it, so that a device such as /dev/zero ends.
  support::Status readFrom(int fd, const std::string& path);

  const std::uint8_t* data() const { return buffer_; }
  std::size_t size() const { return length_; }

  // Gives the buffer back; the next read allocates again.
  void release();

 private:
  bool grow(std::size_t wanted, bool sized);

  std::size_t maxUnsizedFileBytes_;
  std::uint8_t* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
};

}  // namespace corvane::audioengine
