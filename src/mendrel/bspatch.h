// Applies a patch in the bsdiff 4 format: the magic "BSDIFF40", three 64-bit
// sign-and-magnitude lengths (compressed control block, compressed difference block,
// size of the new file), then the bzip2-compressed control, difference and extra blocks.
#pragma once

#include <span>

#include "mendrel/stream.h"

namespace mendrel {

// The new file that `patch` makes from `old`. Every length, offset and seek in the patch
// is checked before it is used: a malformed or hostile patch yields an error, never an
// access outside a buffer. A new file larger than `maxNewSize` is refused before any
// memory is taken for it.
corvane::support::Result<Bytes> applyPatch(std::span<const std::uint8_t> old,
                                           std::span<const std::uint8_t> patch,
                                           std::size_t maxNewSize);

}  // namespace mendrel
