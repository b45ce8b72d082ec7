/*
 * Enforces the loop rules: minimumLoopFrames gives the shortest loop allowed, checkLoop tests a
 * stored loop against the song's bounds, and markLoopStart and markLoopEnd build the next
 * LoopState from a button press, refusing one shorter than that minimum.
 */
#include "audioengine/session/loop_range.h"

#include <algorithm>
#include <string>

namespace corvane::audioengine {

using support::fail;

namespace {

constexpr const char* kTooShort = "loop must be at least 0.1 s long";

}  // namespace

std::int64_t minimumLoopFrames(std::int64_t sampleRate) {
  // Integer ceiling of sampleRate / 10, never below 1: at 44100 Hz, (44100 + 9) / 10 = 4410
  // frames; at 5 Hz it gives 1.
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
  // A start at or past the end does not fail: it drops the end and looping, so the press begins a
  // new loop.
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
    if (frame <= next.Start) return fail("loop end must come after the loop start");
    return fail(kTooShort);
  }
  next.End = frame;
  return next;
}

}  // namespace corvane::audioengine
