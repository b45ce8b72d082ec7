// The A-B loop's commands: the marks at the frame being heard, a loop set at once, the
// looping switch, and the loop's publication beside the mixer state.
#include <utility>

#include "audioengine/engine.h"

namespace corvane::audioengine {

using support::fail;
using support::Status;

LoopState Engine::Loop() const {
  support::ReaderLock lock(stateMu);
  return publishedLoop;
}

// Audio already queued keeps the loop it was mixed with; the change is heard from the
// next chunk on, as a gain change is.
Status Engine::changeLoop(const loopCmd& command) {
  if (tracks.empty()) return fail("load stems before setting a loop");
  const std::int64_t rate = tracks.front()->SampleRate;
  LoopState next = loopRange;
  switch (command.op) {
    case loopOp::markStart:
    case loopOp::markEnd: {
      const std::int64_t heard = actualPlaybackPositionFrames();
      auto marked = command.op == loopOp::markStart ? markLoopStart(loopRange, heard, rate)
                                                    : markLoopEnd(loopRange, heard, rate);
      if (!marked) return std::unexpected(std::move(marked.error()));
      next = *marked;
      break;
    }
    case loopOp::set:
      if (auto valid = checkLoop(command.start, command.end, rate, sessionFrames()); !valid) {
        return valid;
      }
      next.Start = command.start;
      next.End = command.end;
      break;
    case loopOp::looping:
      if (command.on && !loopRange.isSet()) return fail("set the loop's start and end first");
      next.Looping = command.on;
      break;
    case loopOp::clear:
      next = LoopState{};
      break;
  }
  const LoopState before = std::exchange(loopRange, next);
  loopChanged(before);
  publishLoop();
  return {};
}

void Engine::publishLoop() {
  support::WriterLock lock(stateMu);
  publishedLoop = loopRange;
}

}  // namespace corvane::audioengine
