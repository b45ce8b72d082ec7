// The engine under many threads: commands posted at once, close and cancellation while
// idle and while playing, and the answers after the loop has ended. Also run under TSan.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "audioengine/engine.h"
#include "fixtures/engine_helpers.h"
#include "fixtures/fake_output.h"

namespace corvane::audioengine {
namespace {

using testing::FakeOutput;
using testing::FakePace;
using testing::makeNoiseSession;

// Every public command, for the tables below.
const std::vector<std::pair<const char*, std::function<support::Status(Engine&)>>>& allCommands() {
  static const SessionData session = makeNoiseSession(44100, 5000, 1);
  static const std::vector<std::pair<const char*, std::function<support::Status(Engine&)>>>
      commands = {
          {"LoadSession", [](Engine& e) { return e.LoadSession(&session); }},
          {"Play", [](Engine& e) { return e.Play(); }},
          {"Pause", [](Engine& e) { return e.Pause(); }},
          {"Stop", [](Engine& e) { return e.Stop(); }},
          {"Seek", [](Engine& e) { return e.Seek(10); }},
          {"SetMute", [](Engine& e) { return e.SetMute(0, true); }},
          {"SetGain", [](Engine& e) { return e.SetGain(0, 0.5); }},
          {"SetLowShelf", [](Engine& e) { return e.SetLowShelf(0, 100, 3, 0.7); }},
          {"SetMidPeak", [](Engine& e) { return e.SetMidPeak(0, 1000, 3, 1); }},
          {"SetHighShelf", [](Engine& e) { return e.SetHighShelf(0, 8000, 3, 0.7); }},
          {"ExportSnapshot",
           [](Engine& e) -> support::Status {
             auto snapshot = e.ExportSnapshot();
             if (!snapshot) return std::unexpected(snapshot.error());
             return {};
           }},
      };
  return commands;
}

void expectAllClosed(Engine& engine) {
  for (const auto& [name, command] : allCommands()) {
    SCOPED_TRACE(name);
    const support::Status status = command(engine);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "engine is closed");
  }
}

// Waits until the loop has ended after a cancellation: commands then answer as closed.
bool waitEnded(Engine& engine) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const support::Status status = engine.Stop();
    if (!status && status.error().message() == "engine is closed") return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(EngineConcurrency, EveryPosterGetsItsOwnAnswer) {
  FakeOutput output({.pace = FakePace::Clock, .capture = false});
  Engine engine(std::stop_token{}, output.factory());
  constexpr int kTracks = 4;
  const SessionData session = makeNoiseSession(48000, 48000 * 30, kTracks, 0.1);
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.Play());  // commands are served between output steps

  constexpr int kThreads = 12;
  constexpr int kCalls = 150;
  std::atomic<int> wrong{0};
  std::vector<double> lastGain(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kCalls; ++i) {
          // Threads below kTracks own a track; the others ask for tracks that do not
          // exist, each with its own id, and must see exactly that id in the answer.
          if (t < kTracks) {
            const double gain = t + i / 1000.0;
            if (!engine.SetGain(t, gain)) ++wrong;
            lastGain[t] = gain;
          } else {
            const std::int64_t id = 1000 * t + i;
            const support::Status status =
                i % 2 ? engine.SetMute(id, true) : engine.SetMidPeak(id, 500, 3, 1);
            if (status ||
                status.error().message() != "track " + std::to_string(id) + " not found") {
              ++wrong;
            }
          }
          if (i % 10 == 0) {
            const MixerState state = engine.State();
            if (state.Tracks.size() != kTracks || state.Position > state.Frames) ++wrong;
          }
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
  const MixerState state = engine.State();
  for (int t = 0; t < kTracks; ++t) EXPECT_EQ(state.Tracks[t].Gain, lastGain[t]);
  EXPECT_TRUE(state.Playing);
}

TEST(EngineConcurrency, CloseWhilePlayingShutsTheOutputDown) {
  for (FakePace pace : {FakePace::Instant, FakePace::Clock}) {
    SCOPED_TRACE(pace == FakePace::Instant ? "instant" : "clock");
    FakeOutput output({.pace = pace, .capture = false});
    Engine engine(std::stop_token{}, output.factory());
    const SessionData session = makeNoiseSession(44100, 44100 * 60, 2);
    ASSERT_TRUE(engine.LoadSession(&session));
    ASSERT_TRUE(engine.Play());
    ASSERT_TRUE(output.waitPlayedAtLeast(3 * Engine::kChunkBytes));
    const int resetsBefore = output.resets();
    engine.Close();
    EXPECT_GT(output.resets(), resetsBefore);  // halted before closing
    engine.Close();                            // returns at once
    expectAllClosed(engine);
    EXPECT_EQ(engine.State().Tracks.size(), 2u);  // the last state stays readable
  }
}

TEST(EngineConcurrency, ClosesFromSeveralThreadsAllReturn) {
  FakeOutput output({.pace = FakePace::Clock, .capture = false});
  Engine engine(std::stop_token{}, output.factory());
  const SessionData session = makeNoiseSession(44100, 44100 * 60, 1);
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.Play());
  {
    std::vector<std::jthread> closers;
    for (int i = 0; i < 6; ++i) closers.emplace_back([&] { engine.Close(); });
    std::vector<std::jthread> posters;
    for (int i = 0; i < 4; ++i) {
      posters.emplace_back([&] {
        for (int k = 0; k < 50; ++k) {
          const support::Status status = engine.SetGain(0, 0.5);
          if (!status) {
            EXPECT_EQ(status.error().message(), "engine is closed");
          }
        }
      });
    }
  }
  expectAllClosed(engine);
}

TEST(EngineConcurrency, CancellationEndsTheLoop) {
  struct Case {
    const char* name;
    bool load, play;
  };
  const Case cases[] = {
      {"idle without output", false, false},
      {"idle with a session", true, false},
      {"playing", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOutput output({.pace = FakePace::Clock, .capture = false});
    std::stop_source lifetime;
    Engine engine(lifetime.get_token(), output.factory());
    const SessionData session = makeNoiseSession(44100, 44100 * 60, 1);
    if (c.load) {
      ASSERT_TRUE(engine.LoadSession(&session));
    }
    if (c.play) {
      ASSERT_TRUE(engine.Play());
      ASSERT_TRUE(output.waitPlayedAtLeast(Engine::kChunkBytes));
    }
    lifetime.request_stop();
    ASSERT_TRUE(waitEnded(engine));
    if (c.load) {
      EXPECT_GE(output.resets(), 1);  // the output was halted
    }
    engine.Close();  // returns at once
    expectAllClosed(engine);
  }
}

TEST(EngineConcurrency, AlreadyCancelledLifetimeEndsAtOnce) {
  FakeOutput output;
  std::stop_source lifetime;
  lifetime.request_stop();
  Engine engine(lifetime.get_token(), output.factory());
  ASSERT_TRUE(waitEnded(engine));
  EXPECT_FALSE(engine.State().Ready);
}

// The loop asks the player for its unplayed count after every chunk; a player that takes
// its time to answer (its lock held across a device call that sleeps) holds up the loop,
// but never a reader of the state.
TEST(EngineConcurrency, StateReadsDoNotWaitForThePlayer) {
  FakeOutput output({.pace = FakePace::Clock, .capture = false});
  Engine engine(std::stop_token{}, output.factory());
  const SessionData session = makeNoiseSession(44100, 44100 * 60, 2);
  ASSERT_TRUE(testing::playUntilHeard(engine, output, session));
  output.holdUnplayedCount(true);
  ASSERT_TRUE(output.waitUnplayedCountAsked());  // the loop waits for the player now
  auto reader = std::async(std::launch::async, [&] { return engine.State(); });
  const bool answered = reader.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  output.holdUnplayedCount(false);
  EXPECT_TRUE(answered) << "a state read waited for the player";
  EXPECT_EQ(reader.get().Tracks.size(), 2u);
  EXPECT_TRUE(engine.Stop());
}

TEST(EngineConcurrency, DestroyingAPlayingEngineEndsEverything) {
  FakeOutput output({.pace = FakePace::Clock, .capture = false});
  {
    Engine engine(std::stop_token{}, output.factory());
    const SessionData session = makeNoiseSession(44100, 44100 * 60, 1);
    ASSERT_TRUE(testing::playUntilHeard(engine, output, session));
  }
  // Shut down once: the player closed, and the ring closed before the player went.
  EXPECT_EQ(output.closes(), 1);
  EXPECT_TRUE(output.sourceClosedAtPlayerEnd());
}

}  // namespace
}  // namespace corvane::audioengine
