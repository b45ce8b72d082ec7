// corvane-mix play: loads the stems, applies the settings, seeks and plays the mix through
// the default sound output until the end of the session, as the window would.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "audioengine/session/mix_file.h"
#include "audioengine/session/track_settings.h"
#include "support/error.h"

namespace corvane::cli {

// The exit status of a command ended by a signal it took: 128 + the signal's number, as
// the shell gives for a process the signal killed (130 for SIGINT, 143 for SIGTERM).
inline constexpr int exitStatusOfSignal(int signal) {
  return 128 + signal;
}

struct PlayRequest {
  std::vector<std::string> stems;
  std::vector<audioengine::TrackSettings> settings;
  std::int64_t fromFrame = 0;
  // A mix file's settings and loop, applied instead of `settings` when given.
  const audioengine::MixDocument* mix = nullptr;
  audioengine::TempoSettings tempo;
};

// The value of --from: a whole number of frames, 0 or more; absent means 0.
support::Result<std::int64_t> parseFromFrame(const std::optional<std::string>& text);

// Plays the request; errors go to `err` as "corvane-mix: <message>", and so does the
// position line, when `errIsTerminal`. Returns the process's exit status: 0 at the end of
// the session, 1 on an error, 2 for a start frame past the end, 130 or 143 when SIGINT or
// SIGTERM stopped it. Those two signals are blocked for the whole run, on every thread it
// starts, and waited for here.
int runPlay(const PlayRequest& request, std::ostream& err, bool errIsTerminal);

}  // namespace corvane::cli
