// The A-B loop: its commands and rules, the wrap heard at the output (the frame after the
// loop's last frame is its first, with the equalisers running on through the seam), the
// audible position across wraps, and a seek outside the loop.
#include <gtest/gtest.h>

#include <functional>
#include <stop_token>

#include "audioengine/dsp/mixing.h"
#include "audioengine/engine.h"
#include "fixtures/engine_helpers.h"
#include "fixtures/fake_output.h"

namespace corvane::audioengine {
namespace {

using testing::FakeOutput;
using testing::makeNoiseSession;
using testing::waitStopped;

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kRate = 44100;

struct Sections {
  Biquad low, mid, high, lowR, midR, highR;
};

// Appends the master-stage bytes of frames [from, from + frames) of one track, mixed chunk
// by chunk from `from` as the engine mixes them, through `s`, whose memory carries on.
void appendChunks(Bytes& out, const StemData& stem, Sections& s, std::int64_t from,
                  std::int64_t frames) {
  for (std::int64_t done = 0; done < frames; done += Engine::kChunkFrames) {
    const std::int64_t n = std::min(Engine::kChunkFrames, frames - done);
    std::vector<double> mix(static_cast<std::size_t>(2 * n), 0.0);
    std::vector<double> source(static_cast<std::size_t>(2 * n));
    stem.Samples->decode(from + done, n, source.data());
    mixTrackSamples(mix, source, s.low, s.mid, s.high, 1.0, s.lowR, s.midR, s.highR);
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(4 * n));
    encodePCM16(mix, out.data() + at);
  }
}

LoopState loopOf(std::int64_t start, std::int64_t end, bool looping) {
  return LoopState{.Start = start, .End = end, .Looping = looping};
}

TEST(EngineLoop, CommandsAndRules) {
  FakeOutput output({.playLimitBytes = 0});
  Engine engine(std::stop_token{}, output.factory());
  for (auto status : {engine.SetLoopStart(), engine.SetLoop(0, 10000), engine.SetLooping(true)}) {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "load stems before setting a loop");
  }
  const SessionData session = makeNoiseSession(kRate, 100000, 1);
  ASSERT_TRUE(engine.LoadSession(&session));
  const std::int64_t tenth = kRate / 10;
  // Seeks (idle, so the position is exact) and presses a mark there.
  const auto markAt = [&](std::int64_t frame, support::Status (Engine::*mark)()) {
    if (auto seek = engine.Seek(frame); !seek) return seek;
    return (engine.*mark)();
  };

  struct Step {
    const char* name;
    std::function<support::Status()> command;
    const char* refusal;  // nullptr: accepted
    LoopState after;
  };
  const Step steps[] = {
      {"looping needs a loop", [&] { return engine.SetLooping(true); },
       "set the loop's start and end first", LoopState{}},
      {"start at the position", [&] { return markAt(1000, &Engine::SetLoopStart); }, nullptr,
       loopOf(1000, -1, false)},
      {"an end too close", [&] { return markAt(1000 + tenth - 1, &Engine::SetLoopEnd); },
       "loop must be at least 0.1 s long", loopOf(1000, -1, false)},
      {"an end before the start", [&] { return markAt(500, &Engine::SetLoopEnd); },
       "loop end must come after the loop start", loopOf(1000, -1, false)},
      {"an end of exactly 0.1 s", [&] { return markAt(1000 + tenth, &Engine::SetLoopEnd); },
       nullptr, loopOf(1000, 1000 + tenth, false)},
      {"looping on", [&] { return engine.SetLooping(true); }, nullptr,
       loopOf(1000, 1000 + tenth, true)},
      {"a start that leaves too little", [&] { return markAt(1001, &Engine::SetLoopStart); },
       "loop must be at least 0.1 s long", loopOf(1000, 1000 + tenth, true)},
      {"a start past the end begins a new loop",
       [&] { return markAt(50000, &Engine::SetLoopStart); }, nullptr, loopOf(50000, -1, false)},
      {"both ends at once", [&] { return engine.SetLoop(2000, 9000); }, nullptr,
       loopOf(2000, 9000, false)},
      {"both ends too close", [&] { return engine.SetLoop(2000, 2000 + tenth - 1); },
       "loop must be at least 0.1 s long", loopOf(2000, 9000, false)},
      {"both ends past the song", [&] { return engine.SetLoop(2000, 100001); },
       "loop 2000 to 100001 lies outside the song's 100000 frames", loopOf(2000, 9000, false)},
      {"clear", [&] { return engine.ClearLoop(); }, nullptr, LoopState{}},
      {"an end with no start starts at the song's start",
       [&] { return markAt(30000, &Engine::SetLoopEnd); }, nullptr, loopOf(0, 30000, false)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const support::Status status = step.command();
    if (step.refusal == nullptr) {
      EXPECT_TRUE(status) << status.error().message();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), step.refusal);
    }
    EXPECT_EQ(engine.Loop(), step.after);
  }

  ASSERT_TRUE(engine.SetLooping(true));
  ASSERT_TRUE(engine.LoadSession(&session));
  EXPECT_EQ(engine.Loop(), LoopState{}) << "a new load clears the loop";
}

// Played from frame 0 with a loop that starts later: the song runs into the loop, and
// from then on the loop repeats with nothing left out and nothing doubled at the seam,
// the equaliser's memory carrying on through it as through any other chunk.
TEST(EngineLoop, WrapsWithNoGapAndNoRepeat) {
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  const SessionData session = makeNoiseSession(kRate, 60000, 1);
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.SetMidPeak(0, 1500, 9, 1.5));
  // 5000 frames long: shorter than the queue, and not a whole number of chunks.
  const std::int64_t start = 3333, end = 8333;
  ASSERT_TRUE(engine.SetLoop(start, end));
  ASSERT_TRUE(engine.SetLooping(true));
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(output.waitPlayedAtLeast(4 * (end + 4 * (end - start))));
  ASSERT_TRUE(engine.Pause());

  auto snapshot = engine.ExportSnapshot();
  ASSERT_TRUE(snapshot);
  const ExportTrack& track = snapshot->Tracks.front();
  Sections s{track.LowShelf,      track.MidPeak,      track.HighShelf,
             track.lowShelfRight, track.midPeakRight, track.highShelfRight};
  const Bytes played = output.takePlayed();
  ASSERT_GE(played.size(), static_cast<std::size_t>(4 * (end + 4 * (end - start))));
  Bytes expected;
  appendChunks(expected, session.Tracks.front(), s, 0, end);
  while (expected.size() < played.size()) {
    appendChunks(expected, session.Tracks.front(), s, start, end - start);
  }
  const auto mismatch = std::mismatch(played.begin(), played.end(), expected.begin());
  EXPECT_TRUE(mismatch.first == played.end())
      << "first difference at frame " << (mismatch.first - played.begin()) / 4;
}

// The position shown is the frame being heard, also when the queued audio reaches back
// over a wrap, or over two; a pause there resumes from it.
TEST(EngineLoop, AudiblePositionFollowsTheWrap) {
  const std::int64_t start = 20000, end = start + kRate / 10;  // shorter than the queue
  for (const std::int64_t heard : {end - 100, end + 100, end + (end - start) + 7}) {
    SCOPED_TRACE(heard);
    FakeOutput output({.playLimitBytes = 4 * heard});
    Engine engine(std::stop_token{}, output.factory());
    const SessionData session = makeNoiseSession(kRate, 100000, 1);
    ASSERT_TRUE(engine.LoadSession(&session));
    ASSERT_TRUE(engine.SetLoop(start, end));
    ASSERT_TRUE(engine.SetLooping(true));
    ASSERT_TRUE(engine.Play());
    ASSERT_TRUE(output.waitStalled());
    // Chunks cut at the loop's end leave the ring full short of its capacity: the loop
    // mixes nothing more once less than a chunk's room is left.
    ASSERT_TRUE(testing::eventually(
        [&] { return output.sourceUsed() > Engine::kStreamCapacityBytes - Engine::kChunkBytes; }));
    const std::int64_t expected = heard < end ? heard : start + (heard - end) % (end - start);
    ASSERT_TRUE(engine.SetMute(0, false));  // republishes the position
    EXPECT_EQ(engine.State().Position, expected);
    ASSERT_TRUE(engine.Pause());
    EXPECT_EQ(engine.State().Position, expected);
  }
}

// While looping, a seek past the loop's end plays on to the song's end and stops there,
// as without a loop; a seek before the loop runs into it and wraps at its end.
TEST(EngineLoop, SeekOutsideTheLoop) {
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  const std::int64_t frames = 40000;
  const SessionData session = makeNoiseSession(kRate, frames, 1);
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.SetLoop(10000, 20000));
  ASSERT_TRUE(engine.SetLooping(true));

  ASSERT_TRUE(engine.Seek(25000));
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(waitStopped(engine));
  EXPECT_EQ(engine.State().Position, 0);

  ASSERT_TRUE(engine.Seek(2000));
  ASSERT_TRUE(engine.Play());
  // Far more than the song's rest has been played: it has wrapped, and still plays.
  ASSERT_TRUE(output.waitPlayedAtLeast(output.playedBytes() + 4 * frames));
  EXPECT_TRUE(engine.State().Playing);
  const std::int64_t position = engine.State().Position;
  EXPECT_GE(position, 10000);
  EXPECT_LT(position, 20000);
  ASSERT_TRUE(engine.Stop());
}

}  // namespace
}  // namespace corvane::audioengine
