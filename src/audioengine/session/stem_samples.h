// A loaded stem's samples as its file stores them: the data chunk's bytes in the file's
// own sample format and channel count, decoded into interleaved stereo doubles a block at
// a time wherever mixing needs values. A mono 16-bit stem thus costs 2 bytes per frame
// instead of the 16 of its decoded form, and every value is the one the decoder gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audioengine/wav/sample_decoding.h"

namespace corvane::audioengine {

class StemSamples {
 public:
  // Room for `frames` frames of `format`, not yet filled (the loader reads into bytes());
  // may throw std::bad_alloc.
  StemSamples(const SampleFormat& format, std::int64_t frames);
  // Samples that are already interleaved stereo doubles, held as they are (for stems
  // made in memory rather than read from a file).
  static std::shared_ptr<const StemSamples> fromStereo(std::span<const double> interleaved);

  std::int64_t frames() const { return frames_; }
  const SampleFormat& format() const { return *format_; }
  std::span<std::uint8_t> bytes() { return {bytes_.get(), size_}; }
  std::span<const std::uint8_t> bytes() const { return {bytes_.get(), size_}; }

  // Decodes frames [first, first + count), which must lie inside the stem, into the
  // 2 x count values at `into`.
  void decode(std::int64_t first, std::int64_t count, double* into) const;
  // The largest magnitude among the decoded values of frames [first, first + count).
  double peak(std::int64_t first, std::int64_t count) const;
  // Every frame decoded (for checks and tools; mixing decodes a block at a time).
  std::vector<double> decoded() const;

 private:
  const SampleFormat* format_;
  std::int64_t frames_;
  std::size_t size_;
  // Freed as it was taken (see the constructor).
  struct Release {
    std::size_t mapped;  // bytes mapped, or 0 for the free store
    void operator()(std::uint8_t* bytes) const;
  };
  std::unique_ptr<std::uint8_t[], Release> bytes_;
};

// A stem's samples never change after loading; the engine and every export share them.
// They are held as the file stores them and decoded where they are mixed.
using SampleArray = std::shared_ptr<const StemSamples>;

}  // namespace corvane::audioengine
