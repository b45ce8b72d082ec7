#include "audioengine/sample_prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace corvane::audioengine {

namespace {

// Faults in the pages of `count` values at `base`, from the end backwards, until it meets
// the values already written (`written`, counted from the start) or is asked to stop. It
// only asks the kernel to map the memory; it writes nothing.
void prefaultBackwards(const std::stop_token& stop, double* base, std::int64_t count,
                       const std::atomic<std::int64_t>& written) {
  constexpr std::int64_t kChunk = (std::int64_t{2} << 20) / sizeof(double);
  const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (std::int64_t end = count; end > 0 && !stop.stop_requested();) {
    const std::int64_t start = std::max<std::int64_t>(0, end - kChunk);
    if (start <= written.load(std::memory_order_relaxed)) return;
    const auto first =
        (reinterpret_cast<std::uintptr_t>(base + start) + pageSize - 1) & ~(pageSize - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(base + end) & ~(pageSize - 1);
    // Kernels without this advice refuse it; the decoder then takes the faults itself.
    if (last > first &&
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) != 0) {
      return;
    }
    end = start;
  }
}

}  // namespace

PrefaultedSamples::PrefaultedSamples(std::int64_t frames) : frames_(frames) {
  samples_->reserve(2 * static_cast<std::size_t>(frames));
  if (frames >= kPrefaultFrames && std::thread::hardware_concurrency() > 1) {
    try {
      helper_.emplace(prefaultBackwards, samples_->data(), 2 * frames, std::cref(written_));
    } catch (...) {
      // No second thread: the decoder takes the faults as it goes.
    }
  }
}

}  // namespace corvane::audioengine
