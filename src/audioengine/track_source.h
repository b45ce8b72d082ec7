// Where a render takes a track's samples from: the decoded arrays of an export snapshot,
// or a stem file decoded block by block as the render goes (stem_stream.h).
#pragma once

#include <cstdint>
#include <span>

#include "support/error.h"

namespace corvane::audioengine {

class TrackSource {
 public:
  virtual ~TrackSource() = default;
  // The interleaved stereo samples of frames [first, first + count), valid until the next
  // call. A render asks for the frames in order, from frame 0, in blocks of
  // kExportBlockFrames (the last one shorter), from one thread at a time.
  virtual support::Result<std::span<const double>> block(std::int64_t first,
                                                         std::int64_t count) = 0;
};

// A track's samples held whole in memory; the array must hold the frames asked for.
class ArraySource final : public TrackSource {
 public:
  explicit ArraySource(std::span<const double> samples) : samples_(samples) {}
  support::Result<std::span<const double>> block(std::int64_t first, std::int64_t count) override {
    return samples_.subspan(static_cast<std::size_t>(2 * first),
                            static_cast<std::size_t>(2 * count));
  }

 private:
  std::span<const double> samples_;
};

}  // namespace corvane::audioengine
