#include "audioengine/session/stem_samples.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

#include "audioengine/session/waveform_overview.h"

namespace corvane::audioengine {

namespace {

// Samples kept in their decoded form: each frame is its two values.
void copyStereo(double* dst, const std::uint8_t* src, std::size_t frames) {
  std::memcpy(dst, src, frames * 2 * sizeof(double));
}
double peakStereo(const std::uint8_t* src, std::size_t frames) {
  const auto n = static_cast<std::int64_t>(frames);
  return waveformPeak(std::span(reinterpret_cast<const double*>(src), 2 * frames), {0, n});
}
constexpr SampleFormat kStereoDoubles{2 * sizeof(double), copyStereo, peakStereo};

}  // namespace

// Stems from this size on are mapped on their own, in huge pages where the system gives
// them: taking fresh memory page by page is most of what a load costs beyond reading.
constexpr std::size_t kMappedBytes = 4 << 20;
constexpr std::size_t kHugePage = 2 << 20;

void StemSamples::Release::operator()(std::uint8_t* bytes) const {
  if (mapped > 0) {
    ::munmap(bytes, mapped);
  } else {
    delete[] bytes;
  }
}

StemSamples::StemSamples(const SampleFormat& format, std::int64_t frames)
    : format_(&format),
      frames_(frames),
      size_(static_cast<std::size_t>(frames) * format.stride),
      bytes_(nullptr, Release{0}) {
  if (size_ >= kMappedBytes) {
    const std::size_t mapped = (size_ + kHugePage - 1) / kHugePage * kHugePage;
    void* at = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    ::madvise(at, mapped, MADV_HUGEPAGE);
    bytes_ =
        std::unique_ptr<std::uint8_t[], Release>(static_cast<std::uint8_t*>(at), Release{mapped});
    return;
  }
  // Left unfilled: the loader writes every byte, and zeroing first would touch each page
  // of the stem once more.
  bytes_ = std::unique_ptr<std::uint8_t[], Release>(new std::uint8_t[size_], Release{0});
}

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

double StemSamples::peak(std::int64_t first, std::int64_t count) const {
  if (count <= 0) return 0;
  return format_->peakFrames(bytes_.get() + static_cast<std::size_t>(first) * format_->stride,
                             static_cast<std::size_t>(count));
}

std::vector<double> StemSamples::decoded() const {
  std::vector<double> values(static_cast<std::size_t>(2 * frames_));
  decode(0, frames_, values.data());
  return values;
}

}  // namespace corvane::audioengine
