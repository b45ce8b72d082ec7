// session/: a song's stems as loaded and kept: the stem reader and the session loader,
// stem samples and streams, the waveform overview, each track's settings record with its
// JSON form, the A-B loop's rules and the mix file format. It builds on wav/ and dsp/ and
// knows nothing of the engine above it.
//
// The session loader: the paths picked together become one SessionData whose stems all
// share the first stem's sample rate and length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audioengine/session/stem_data.h"
#include "support/error.h"

namespace corvane::audioengine {

// Reads the files in order (ids 0, 1, 2 ...). The first failure in path order is returned
// and the files after it are not read.
support::Result<SessionData> LoadSession(const std::vector<std::string>& paths);

// The refusal of a stem named `name` whose rate or length differs from the session's
// (the first stem's), the rate told first; none when it matches.
std::optional<support::Error> sessionMismatch(const std::string& name, std::int64_t sampleRate,
                                              std::int64_t frames, std::int64_t expectedRate,
                                              std::int64_t expectedFrames);

}  // namespace corvane::audioengine
