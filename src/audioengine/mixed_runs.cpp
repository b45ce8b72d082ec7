#include "audioengine/mixed_runs.h"

#include <algorithm>

namespace corvane::audioengine {

void mixedRuns::add(std::int64_t first, std::int64_t frames) {
  if (count_ > 0 && runs_[count_ - 1].first + runs_[count_ - 1].frames == first) {
    runs_[count_ - 1].frames += frames;
    return;
  }
  if (count_ == kCapacity) {
    // Only a loop far shorter than the queue wraps this often; the oldest run is long
    // played by now.
    std::move(runs_.begin() + 1, runs_.end(), runs_.begin());
    --count_;
  }
  runs_[count_++] = run{first, frames};
}

std::int64_t mixedRuns::frameBefore(std::int64_t position, std::int64_t queued) const {
  if (queued <= 0 || count_ == 0) return position - std::max<std::int64_t>(queued, 0);
  std::int64_t left = queued;
  for (std::size_t i = count_; i-- > 0;) {
    if (left <= runs_[i].frames) return runs_[i].first + runs_[i].frames - left;
    left -= runs_[i].frames;
  }
  return runs_[0].first;
}

}  // namespace corvane::audioengine
