#include "audioengine/wav/whole_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "audioengine/wav/wav_format.h"
#include "support/file_descriptor.h"
#include "support/system_error.h"

namespace corvane::audioengine {

using support::Status;

void WholeFileReader::release() {
  std::free(buffer_);
  buffer_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

// Makes room for `wanted` bytes, or, when that is no more than there is, for more than
// there is: the file's own size when it is known, doubling only for a file that keeps
// going past it (or has no size, like a pipe).
bool WholeFileReader::grow(std::size_t wanted, bool sized) {
  std::size_t grown = wanted > capacity_ ? wanted : std::max<std::size_t>(65536, capacity_ * 2);
  // A file without a size needs room for one byte past the limit, to show that it goes
  // beyond it.
  if (!sized) grown = std::min(grown, maxUnsizedFileBytes_ + 1);
  // An empty buffer is replaced rather than moved: nothing in it needs copying.
  void* bigger = length_ == 0 ? (std::free(buffer_), buffer_ = nullptr, std::malloc(grown))
                              : std::realloc(buffer_, grown);
  if (bigger == nullptr) return false;
  buffer_ = static_cast<std::uint8_t*>(bigger);
  capacity_ = grown;
  return true;
}

Status WholeFileReader::readFrom(int fd, const std::string& path) {
  length_ = 0;
  struct stat info {};
  std::size_t expected = 0;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    expected = static_cast<std::size_t>(info.st_size);
  }
  const bool sized = expected > 0;
  // One byte more than the file's size, so the read that finds the end has room and a
  // file of the expected size never makes the buffer grow.
  std::size_t wanted = expected + 1;
  for (;;) {
    if (length_ == capacity_ || wanted > capacity_) {
      if (!grow(wanted, sized)) {
        release();
        return support::failWrap("read " + path, support::systemError(ENOMEM));
      }
      wanted = 0;
    }
    const auto n = support::readFull(fd, buffer_ + length_, capacity_ - length_);
    if (!n) return support::failWrap("read " + path, support::systemError(n.error()));
    if (*n == 0) break;
    length_ += *n;
    // Enough bytes to show that this is no RIFF/WAVE file: the rest would not change the
    // verdict, and a device such as /dev/zero would never end.
    if (length_ >= kMinimumWavFileSize && !startsRiffWave(buffer_)) break;
    if (!sized && length_ > maxUnsizedFileBytes_) {
      release();
      return support::fail(path + " is too large to be a wav file");
    }
  }
  return {};
}

}  // namespace corvane::audioengine
