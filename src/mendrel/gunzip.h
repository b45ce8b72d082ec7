// Decompression of the full executable download (gzip, one or more members).
#pragma once

#include <span>

#include "mendrel/stream.h"

namespace mendrel {

// The whole decompressed content. A bad header, corrupt data, a wrong checksum, a cut
// off stream or more than `limit` bytes of output is an error.
corvane::support::Result<Bytes> gunzip(std::span<const std::uint8_t> compressed, std::size_t limit);

}  // namespace mendrel
