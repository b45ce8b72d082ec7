// The header of the WAV files that an export or a render writes: stereo 16-bit PCM, 44 bytes.
#pragma once

#include <cstdint>

#include "support/error.h"

namespace corvane::audioengine {

// Writes the 44-byte header of a stereo 16-bit PCM file with one write call at the current
// position of `fd`.
support::Status writeWAVHeader(int fd, std::int64_t sampleRate, std::int64_t frames);

}  // namespace corvane::audioengine
