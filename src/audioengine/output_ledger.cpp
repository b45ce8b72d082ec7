/*
 * Keeps the last kCapacity chunks in a ring and walks them newest first to turn output frames into
 * song frames.
 */
#include "audioengine/output_ledger.h"

#include <cmath>

namespace corvane::audioengine {

void outputLedger::add(std::int64_t frames, double songFrames) {
  if (count_ == kCapacity) {
    first_ = (first_ + 1) % kCapacity;  // long played by now
    --count_;
  }
  entries_[(first_ + count_) % kCapacity] = entry{frames, songFrames};
  ++count_;
}

std::int64_t outputLedger::songFramesOfLast(std::int64_t frames) const {
  double song = 0;
  std::int64_t left = frames;
  for (std::size_t i = count_; i-- > 0 && left > 0;) {
    const entry& e = entries_[(first_ + i) % kCapacity];
    if (left >= e.frames) {
      song += e.songFrames;
      left -= e.frames;
    } else {
      // A chunk only partly within the last frames counts in proportion: 40 of 100 frames standing
      // for 150 song frames give 60.
      song += e.songFrames * static_cast<double>(left) / static_cast<double>(e.frames);
      left = 0;
    }
  }
  return std::llround(song) + left;
}

}  // namespace corvane::audioengine
