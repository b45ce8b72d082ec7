// session/: a song's stems as loaded: the session loader, stem samples and streams,
// the waveform overview and the mix file format.
//
// The session loader: the paths picked together become one SessionData whose stems all
// share the first stem's sample rate and length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audioengine/session/waveform_overview.h"
#include "audioengine/state_model.h"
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
