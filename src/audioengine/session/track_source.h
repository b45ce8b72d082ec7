// Where a render takes a track's samples from: a loaded stem's samples (an export
// snapshot's), or a stem file read as the render goes (stem_stream.h); both decoded block
// by block.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "audioengine/session/stem_samples.h"
#include "support/error.h"

namespace corvane::audioengine {

// Frames a render asks a source for at a time (the last block of a render may be shorter).
inline constexpr std::int64_t kExportBlockFrames = 2048;

class TrackSource {
 public:
  virtual ~TrackSource() = default;
  // The interleaved stereo samples of frames [first, first + count), valid until the next
  // call. A render asks for the frames in order, from frame 0, in blocks of
  // kExportBlockFrames (the last one shorter), from one thread at a time.
  virtual support::Result<std::span<const double>> block(std::int64_t first,
                                                         std::int64_t count) = 0;
};

// A loaded stem's samples, decoded a block at a time into a buffer of the source's own;
// the stem must hold the frames asked for.
class StoredSource final : public TrackSource {
 public:
  explicit StoredSource(SampleArray samples) : samples_(std::move(samples)) {}
  support::Result<std::span<const double>> block(std::int64_t first, std::int64_t count) override {
    const auto values = static_cast<std::size_t>(2 * count);
    if (decoded_.size() < values) decoded_.resize(values);
    samples_->decode(first, count, decoded_.data());
    return std::span<const double>(decoded_.data(), values);
  }

 private:
  SampleArray samples_;
  std::vector<double> decoded_;
};

}  // namespace corvane::audioengine
