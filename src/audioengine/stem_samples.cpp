#include "audioengine/stem_samples.h"

#include <cstring>

namespace corvane::audioengine {

namespace {

// Samples kept in their decoded form: each frame is its two values.
void copyStereo(double* dst, const std::uint8_t* src, std::size_t frames) {
  std::memcpy(dst, src, frames * 2 * sizeof(double));
}
constexpr SampleFormat kStereoDoubles{2 * sizeof(double), copyStereo};

}  // namespace

StemSamples::StemSamples(const SampleFormat& format, std::int64_t frames)
    : format_(&format),
      frames_(frames),
      size_(static_cast<std::size_t>(frames) * format.stride),
      // Left unfilled: the loader writes every byte, and zeroing first would touch each
      // page of a long stem once more.
      bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(size_)) {}

std::shared_ptr<const StemSamples> StemSamples::fromStereo(std::span<const double> interleaved) {
  auto samples = std::make_shared<StemSamples>(kStereoDoubles,
                                               static_cast<std::int64_t>(interleaved.size() / 2));
  if (!interleaved.empty()) {
    std::memcpy(samples->bytes().data(), interleaved.data(), samples->bytes().size());
  }
  return samples;
}

void StemSamples::decode(std::int64_t first, std::int64_t count, double* into) const {
  if (count <= 0) return;
  format_->decodeFrames(into, bytes_.get() + static_cast<std::size_t>(first) * format_->stride,
                        static_cast<std::size_t>(count));
}

std::vector<double> StemSamples::decoded() const {
  std::vector<double> values(static_cast<std::size_t>(2 * frames_));
  decode(0, frames_, values.data());
  return values;
}

}  // namespace corvane::audioengine
