// The record of what was mixed since the last halt, which turns "so many frames still
// queued" into the frame being heard, also across a wrap of the A-B loop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvane::audioengine {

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
