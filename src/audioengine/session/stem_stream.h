// Stems read as a render goes: each file is opened and checked up front with the loader's
// checks and messages, and its data chunk is then read and decoded block by block with
// the loader's decoder, so a render holds a few blocks of each stem instead of all of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audioengine/session/track_source.h"
#include "support/error.h"

namespace corvane::audioengine {

// Frames read from a stem file per read call.
inline constexpr std::int64_t kStreamReadFrames = 16384;

struct StemStreams {
  std::int64_t SampleRate = 0;  // the first stem's, as a loaded session has it
  std::int64_t Frames = 0;
  std::vector<std::unique_ptr<TrackSource>> Sources;  // in path order
};

// Opens the stems at `paths` in order and makes every check that LoadSession makes, with
// its messages, stopping at the first failure; nothing is decoded yet. A file that
// changes or is cut short later, while it is read, fails the read with an error naming
// it. A stem that is no regular file (a pipe, a device) has no size to stream by and is
// loaded whole instead.
support::Result<StemStreams> OpenStemStreams(const std::vector<std::string>& paths);

}  // namespace corvane::audioengine
