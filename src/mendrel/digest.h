// SHA-256 digests of new executables.
#pragma once

#include <span>

#include "mendrel/stream.h"

namespace mendrel {

Bytes sha256(std::span<const std::uint8_t> bytes);

// True only when `digest` is exactly the SHA-256 of `bytes`.
bool verifySha(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> digest);

}  // namespace mendrel
