// Readable byte streams as the fetchers hand them out: read until the end, then close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "support/error.h"

namespace mendrel {

using Bytes = std::vector<std::uint8_t>;

// A stream that its reader must close. Read returns 0 at the end of the stream.
class ReadCloser {
 public:
  virtual ~ReadCloser() = default;
  virtual corvane::support::Result<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;
  virtual void Close() = 0;
};

using Stream = std::unique_ptr<ReadCloser>;

// A stream over bytes held in memory.
class MemoryStream final : public ReadCloser {
 public:
  explicit MemoryStream(Bytes bytes) : bytes_(std::move(bytes)) {}
  corvane::support::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  void Close() override;

 private:
  Bytes bytes_;
  std::size_t position_ = 0;
  bool closed_ = false;
};

// Reads the stream to its end; more than `limit` bytes is an error, so a stream that
// never ends cannot exhaust memory. The stream is not closed.
corvane::support::Result<Bytes> readAll(ReadCloser& stream, std::size_t limit);

}  // namespace mendrel
