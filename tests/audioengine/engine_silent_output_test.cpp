// The silent output that the command-line companion plays through: the engine drives it
// as a device and it never fails. How fast it plays is measured in bench/ (the silent
// output's pace); here its behaviour as an output.
#include <gtest/gtest.h>

#include <stop_token>

#include "audioengine/engine.h"
#include "audioengine/output/silent_output.h"
#include "fixtures/engine_helpers.h"
#include "fixtures/fake_output.h"

namespace corvane::audioengine {
namespace {

// The published position moves on while it plays, stays within the session, and returns
// to 0 at the end.
TEST(EngineSilentOutput, PlaysASessionThroughInSteps) {
  Engine engine(std::stop_token{}, silentOutputFactory());
  const std::int64_t rate = 44100;
  const SessionData session = testing::makeNoiseSession(rate, rate, 2);  // one second
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.Play());
  std::int64_t last = 0;
  int steps = 0;
  ASSERT_TRUE(testing::eventually(
      [&] {
        const MixerState state = engine.State();
        EXPECT_LE(state.Position, state.Frames);
        if (!state.Playing) return true;
        if (state.Position > last) {
          last = state.Position;
          ++steps;
        }
        return false;
      },
      std::chrono::seconds(30)))
      << "playback never ended";
  EXPECT_GE(steps, 2);
  EXPECT_EQ(engine.State().Position, 0);
}

TEST(EngineSilentOutput, PauseHoldsThePositionAndCloseEndsPlayback) {
  Engine engine(std::stop_token{}, silentOutputFactory());
  const SessionData session = testing::makeNoiseSession(48000, 48000 * 30, 1);
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.Play());
  // The position published after each chunk runs one chunk ahead of what is heard.
  ASSERT_TRUE(
      testing::eventually([&] { return engine.State().Position > 2 * Engine::kChunkFrames; }));
  ASSERT_TRUE(engine.Pause());
  const std::int64_t paused = engine.State().Position;
  EXPECT_GT(paused, 0);
  EXPECT_LT(paused, 48000 * 30);
  EXPECT_TRUE(engine.SetMute(0, false));  // republishes the position
  EXPECT_EQ(engine.State().Position, paused);
  ASSERT_TRUE(engine.Play());
  EXPECT_GE(engine.State().Position, paused);  // continues from there
  engine.Close();
  const support::Status after = engine.Play();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "engine is closed");
}

}  // namespace
}  // namespace corvane::audioengine
