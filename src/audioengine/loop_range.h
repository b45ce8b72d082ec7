// The loop of a session: frames [Start, End) that playback repeats while Looping is on,
// the rules a loop must keep, and the record of what was mixed since the last halt that
// turns "so many frames still queued" into the frame being heard across a wrap.
#pragma once

#include <array>
#include <cstddef>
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

// The runs of consecutive frames mixed since the last halt, oldest first. While looping,
// the audio queued for the output may reach back over a wrap (or over several, when the
// loop is shorter than the queue), so the frame being heard is found by walking back
// through the runs rather than by subtracting from the mixing position.
class mixedRuns {
 public:
  static constexpr std::size_t kCapacity = 32;

  void clear() { count_ = 0; }
  // Frames [first, first + frames) were mixed after everything added before.
  void add(std::int64_t first, std::int64_t frames);
  // The frame `queued` frames before the end of what was mixed: the next one to be heard.
  // `position` is the mixing position, the answer when nothing is queued or recorded.
  std::int64_t frameBefore(std::int64_t position, std::int64_t queued) const;

 private:
  struct run {
    std::int64_t first, frames;
  };
  std::array<run, kCapacity> runs_{};
  std::size_t count_ = 0;
};

}  // namespace corvane::audioengine
