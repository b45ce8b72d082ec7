// The silent output that the command-line companion plays through: the engine drives it
// as a device, in real time, and it never fails.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "audioengine/engine.h"
#include "audioengine/output/silent_output.h"
#include "fixtures/fake_output.h"

namespace corvane::audioengine {
namespace {

using Clock = std::chrono::steady_clock;

TEST(EngineSilentOutput, PlaysASessionThroughAtTheRealTimeRate) {
  Engine engine(std::stop_token{}, silentOutputFactory());
  const std::int64_t rate = 44100;
  const SessionData session = testing::makeNoiseSession(rate, rate, 2);  // one second
  ASSERT_TRUE(engine.LoadSession(&session));
  const auto started = Clock::now();
  ASSERT_TRUE(engine.Play());
  std::int64_t lastPosition = 0;
  bool advanced = false;
  while (engine.State().Playing) {
    ASSERT_LT(Clock::now() - started, std::chrono::seconds(20)) << "playback never ended";
    const MixerState state = engine.State();
    EXPECT_LE(state.Position, state.Frames);
    advanced |= state.Position > lastPosition;
    lastPosition = state.Position;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto elapsed = Clock::now() - started;
  EXPECT_TRUE(advanced);
  // The end comes once all but the queued audio (ring and player, under a quarter of a
  // second here) has been consumed at the format's rate; it cannot come sooner.
  EXPECT_GE(elapsed, std::chrono::milliseconds(600));
  EXPECT_EQ(engine.State().Position, 0);
}

TEST(EngineSilentOutput, PauseHoldsThePositionAndCloseEndsPlayback) {
  Engine engine(std::stop_token{}, silentOutputFactory());
  const SessionData session = testing::makeNoiseSession(48000, 48000 * 30, 1);
  ASSERT_TRUE(engine.LoadSession(&session));
  const auto started = Clock::now();
  ASSERT_TRUE(engine.Play());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(engine.Pause());
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const std::int64_t paused = engine.State().Position;
  EXPECT_GT(paused, 0);
  // Not more was heard than the time allowed (one player period of slack).
  EXPECT_LE(paused, static_cast<std::int64_t>(seconds * 48000) + 256);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(engine.State().Position, paused);
  ASSERT_TRUE(engine.Play());
  engine.Close();
  const support::Status after = engine.Play();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "engine is closed");
}

}  // namespace
}  // namespace corvane::audioengine
