/*
 * Gives the WAV parse the bytes of a file on disk through one window of up to 64 KiB, which is
 * read again only when the bytes asked for are not all inside it.
 */
#include "audioengine/wav/wav_file_bytes.h"

#include <algorithm>

#include "support/file_descriptor.h"
#include "support/system_error.h"

namespace corvane::audioengine {

using support::Result;

Result<std::size_t> readAt(int fd, std::uint8_t* into, std::size_t size, std::uint64_t offset) {
  auto got = support::preadFull(fd, into, size, static_cast<off_t>(offset));
  if (!got) return support::fail(support::systemError(got.error()));
  return *got;
}

Result<const std::uint8_t*> FileWavBytes::at(std::uint64_t offset, std::size_t count) {
  // The window starts empty, so the first call always reads; a refill begins at `offset` and stops
  // at the file's size, which the parse never asks past.
  if (offset < start_ || offset + count > start_ + length_) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof window_, size_ - offset));
    auto got = readAt(fd_, window_, wanted, offset);
    if (!got) return support::failWrap("read " + path_, got.error());
    if (*got < count) return support::fail(path_ + " changed while it was read");
    start_ = offset;
    length_ = *got;
  }
  return window_ + (offset - start_);
}

}  // namespace corvane::audioengine
