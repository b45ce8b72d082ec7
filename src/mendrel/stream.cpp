/*
 * Serves bytes held in memory through the ReadCloser interface, and drains any ReadCloser into one
 * vector through a 64 KiB chunk on the stack. When the two meet, readAll copies what
 * MemoryStream::Read hands out, chunk by chunk, into a new vector.
 */
#include "mendrel/stream.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace mendrel {

using corvane::support::fail;
using corvane::support::Result;

Result<std::size_t> MemoryStream::Read(std::span<std::uint8_t> buffer) {
  if (closed_) return fail("read from a closed stream");
  // position_ never passes bytes_.size(), so the subtraction cannot wrap; once everything is read,
  // count is 0, which is the end-of-stream signal.
  const std::size_t count = std::min(buffer.size(), bytes_.size() - position_);
  if (count > 0) std::memcpy(buffer.data(), bytes_.data() + position_, count);
  position_ += count;
  return count;
}

void MemoryStream::Close() {
  closed_ = true;
  // Swapping with an empty vector releases the storage, which clear() alone would keep.
  Bytes().swap(bytes_);
  position_ = 0;
}

Result<Bytes> readAll(ReadCloser& stream, std::size_t limit) {
  Bytes out;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    auto got = stream.Read(chunk);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return out;
    if (*got > sizeof chunk) return fail("stream read returned more than was asked for");
    // The sum is checked before appending: with a limit of 100, 80 bytes held and 30 just read,
    // the call fails and the buffer does not grow.
    if (out.size() + *got > limit) {
      return fail("stream is larger than " + std::to_string(limit) + " bytes");
    }
    out.insert(out.end(), chunk, chunk + *got);
  }
}

}  // namespace mendrel
