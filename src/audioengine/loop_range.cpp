/*
 * Implements the loop rules and the mixed-runs record. The check and mark functions build a
 * candidate LoopState from a copy and return an error instead when the loop is out of range or too
 * short, so the caller's state is never changed on failure. mixedRuns merges contiguous runs and
 * walks them newest-first to map a queue depth to a frame.
 */
#include "audioengine/loop_range.h"

#include <algorithm>
#include <string>

namespace corvane::audioengine {

using support::fail;

namespace {

constexpr const char* kTooShort = "loop must be at least 0.1 s long";

}  // namespace

std::int64_t minimumLoopFrames(std::int64_t sampleRate) {
  // Rounds up: at 44100 Hz, (44100+9)/10 = 4410; at 44101 Hz it gives 4411. A rate of 0 still
  // yields one frame.
  return std::max<std::int64_t>(1, (sampleRate + 9) / 10);
}

support::Status checkLoop(std::int64_t start, std::int64_t end, std::int64_t sampleRate,
                          std::int64_t frames) {
  if (start < 0 || end > frames) {
    return fail("loop " + std::to_string(start) + " to " + std::to_string(end) +
                " lies outside the song's " + std::to_string(frames) + " frames");
  }
  if (end - start < minimumLoopFrames(sampleRate)) return fail(kTooShort);
  return {};
}

support::Result<LoopState> markLoopStart(const LoopState& loop, std::int64_t frame,
                                         std::int64_t sampleRate) {
  LoopState next = loop;
  next.Start = frame;
  if (loop.End >= 0 && frame >= loop.End) {
    next.End = -1;
    next.Looping = false;
  } else if (loop.End >= 0 && loop.End - frame < minimumLoopFrames(sampleRate)) {
    return fail(kTooShort);
  }
  return next;
}

support::Result<LoopState> markLoopEnd(const LoopState& loop, std::int64_t frame,
                                       std::int64_t sampleRate) {
  LoopState next = loop;
  if (next.Start < 0) next.Start = 0;
  if (frame - next.Start < minimumLoopFrames(sampleRate)) {
    // A frame at or before the start gets its own message; only a positive but short span counts
    // as too short.
    if (frame <= next.Start) return fail("loop end must come after the loop start");
    return fail(kTooShort);
  }
  next.End = frame;
  return next;
}

void mixedRuns::add(std::int64_t first, std::int64_t frames) {
  // A run starting where the last one ended extends it: [100,+50) then add(150, 30) becomes
  // [100,+80).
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
    // With runs {0,+1000} then {500,+200} and 300 queued, the newest run takes 200, leaving 100;
    // the older run gives 0+1000-100 = 900.
    if (left <= runs_[i].frames) return runs_[i].first + runs_[i].frames - left;
    left -= runs_[i].frames;
  }
  // More is queued than was recorded, so the oldest recorded frame is the closest answer.
  return runs_[0].first;
}

}  // namespace corvane::audioengine
