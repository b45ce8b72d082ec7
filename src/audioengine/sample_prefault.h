// A new sample array of its final size, empty, whose pages a helper thread faults in from
// the end while the decoder fills it from the start: taking fresh memory is the larger
// part of the cost of loading a long stem, and this moves it off the decoding thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace corvane::audioengine {

class PrefaultedSamples {
 public:
  // Stems from this length on have their array faulted in by a helper thread.
  static constexpr std::int64_t kPrefaultFrames = 1 << 18;

  // Reserves room for exactly 2 x `frames` values; may throw std::bad_alloc. Starts the
  // helper for a long stem when a second core is there to run it.
  explicit PrefaultedSamples(std::int64_t frames);
  PrefaultedSamples(const PrefaultedSamples&) = delete;
  PrefaultedSamples& operator=(const PrefaultedSamples&) = delete;
  ~PrefaultedSamples() { finish(); }

  std::int64_t frames() const { return frames_; }
  std::vector<double>& samples() { return *samples_; }
  // The decoder tells how many values it has stored, so the helper stops where they are.
  void written(std::int64_t values) { written_.store(values, std::memory_order_relaxed); }
  // Stops and joins the helper; the array is the caller's from here on.
  void finish() { helper_.reset(); }
  std::shared_ptr<std::vector<double>> take() {
    finish();
    return std::move(samples_);
  }

 private:
  std::int64_t frames_;
  std::shared_ptr<std::vector<double>> samples_ = std::make_shared<std::vector<double>>();
  std::atomic<std::int64_t> written_ = 0;
  std::optional<std::jthread> helper_;  // last: stopped and joined before the rest goes
};

}  // namespace corvane::audioengine
