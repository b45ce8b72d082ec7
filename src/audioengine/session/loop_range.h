// The loop of a session: frames [Start, End) that playback repeats while Looping is on,
// and the rules a loop must keep.
#pragma once

#include <cstdint>

#include "support/error.h"

namespace corvane::audioengine {

struct LoopState {
  std::int64_t Start = -1;  // the loop's first frame; -1 while not set
  std::int64_t End = -1;    // one past its last frame; -1 while not set
  bool Looping = false;     // playback wraps from End to Start
  bool isSet() const { return Start >= 0 && End > Start; }
  bool operator==(const LoopState&) const = default;
};

// The shortest loop: a tenth of a second, rounded up to whole frames.
std::int64_t minimumLoopFrames(std::int64_t sampleRate);

// Refuses a loop [start, end) shorter than minimumLoopFrames or outside [0, frames].
support::Status checkLoop(std::int64_t start, std::int64_t end, std::int64_t sampleRate,
                          std::int64_t frames);

// The loop after "Loop start" or "Loop end" was pressed at `frame`. A start at or past
// the current end begins a new loop (the end, and looping, are dropped); an end with no
// start yet takes the song's start. Refuses a loop that would be too short.
support::Result<LoopState> markLoopStart(const LoopState& loop, std::int64_t frame,
                                         std::int64_t sampleRate);
support::Result<LoopState> markLoopEnd(const LoopState& loop, std::int64_t frame,
                                       std::int64_t sampleRate);

}  // namespace corvane::audioengine
