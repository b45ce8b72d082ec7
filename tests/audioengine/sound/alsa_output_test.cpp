// The ALSA output on its own, played into the rig's null sink and recorded from its
// monitor. The audio played carries its frame index in every frame, so the recording shows
// exactly which frames were heard and in which order.
#include "audioengine/output/alsa_output.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "fixtures/sound_rig_helpers.h"

namespace corvane::audioengine {
namespace {

using namespace std::chrono_literals;
using soundrig::expectReturnsWithin;
using soundrig::HeardRun;
using soundrig::IndexedSource;
using soundrig::MonitorRecorder;

constexpr std::int64_t kRate = 44100;

// The stretches heard, split at silences of a quarter second or more: the tests pause
// for longer than that, and an underrun on a busy machine is shorter.
std::vector<HeardRun> heardRuns(const std::vector<std::int16_t>& samples,
                                std::int64_t gapFrames = kRate / 4) {
  return soundrig::heardRuns(soundrig::decodeIndices(samples), gapFrames);
}

std::int64_t heardFrames(const std::vector<std::int16_t>& samples) {
  std::int64_t count = 0;
  for (std::int64_t index : soundrig::decodeIndices(samples)) count += index >= 0 ? 1 : 0;
  return count;
}

// Each test plays into a sound server of its own, whose sink passes every frame to its
// monitor (see PrivateSoundServer), so what was heard can be checked frame by frame.
class AlsaOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start()) << "pulseaudio did not start";
    serverEnv_.emplace("PULSE_SERVER", server_.address());
  }

  static std::unique_ptr<OutputContext> openReady() {
    auto opened = openAlsaOutput(OutputOptions{kRate, 2, 50});
    EXPECT_TRUE(opened.has_value()) << opened.error().message();
    if (!opened) return nullptr;
    std::unique_ptr<OutputContext> context = std::move(*opened);
    context->waitReady();
    const auto error = context->error();
    EXPECT_FALSE(error.has_value()) << error->message();
    return context;
  }

  // Waits until the recording holds at least `frames` of our frames.
  static bool waitHeard(MonitorRecorder& recorder, std::int64_t frames,
                        std::chrono::milliseconds timeout = 10s) {
    return recorder.waitFor(
        [&](const std::vector<std::int16_t>& s) { return heardFrames(s) >= frames; }, timeout);
  }

  soundrig::PrivateSoundServer server_;
  std::optional<soundrig::ScopedEnv> serverEnv_;
};

TEST_F(AlsaOutputTest, InvalidOptionsFailAtOnce) {
  struct Case {
    OutputOptions options;
    const char* message;
  };
  const Case cases[] = {
      {{0, 2, 50}, "unsupported sample rate 0 Hz"},
      {{-44100, 2, 50}, "unsupported sample rate -44100 Hz"},
      {{44100, 0, 50}, "unsupported channel count 0"},
      {{44100, 2, 0}, "unsupported device buffer of 0 ms"},
  };
  for (const Case& c : cases) {
    auto opened = openAlsaOutput(c.options);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), c.message);
  }
}

std::int64_t openDescriptors() {
  std::int64_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// While it lives, no new thread can be started: every thread's stack is to be larger than
// the address space.
class NoNewThreads {
 public:
  NoNewThreads() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~NoNewThreads() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;

 private:
  pthread_attr_t saved_;
};

// A player whose thread cannot start reports why, and gives back what it had taken: its
// wake-up descriptor and the device's single player claim.
TEST_F(AlsaOutputTest, PlayerWhoseThreadCannotStartGivesEverythingBack) {
  auto context = openReady();
  ASSERT_TRUE(context);
  IndexedSource source;
  const std::int64_t descriptors = openDescriptors();
  {
    std::unique_ptr<OutputPlayer> failed;
    {
      NoNewThreads noThreads;
      failed = context->newPlayer(source);
    }
    ASSERT_TRUE(failed);
    const auto error = failed->error();
    ASSERT_TRUE(error.has_value()) << "the player started after all";
    EXPECT_EQ(error->message().rfind("audio player: start thread: ", 0), 0u) << error->message();
  }
  EXPECT_EQ(openDescriptors(), descriptors);
  // The claim was given back: the next player plays.
  std::unique_ptr<OutputPlayer> player = context->newPlayer(source);
  EXPECT_FALSE(player->error().has_value()) << player->error()->message();
  player->close();
  source.close();
}

// Every frame pulled is heard, once and in order, from the first to the last; a source
// shorter than the device buffer too (the device never fills, so the player starts it).
TEST_F(AlsaOutputTest, WhatIsPulledIsHeardSampleForSample) {
  for (const std::int64_t frames : {std::int64_t{1000}, 3 * kRate}) {
    SCOPED_TRACE(frames);
    MonitorRecorder recorder(soundrig::PrivateSoundServer::kSinkName, server_.address());
    ASSERT_TRUE(recorder.start());
    IndexedSource source(frames);
    auto context = openReady();
    ASSERT_NE(context, nullptr);
    auto player = context->newPlayer(source);
    ASSERT_FALSE(player->error().has_value()) << player->error()->message();
    ASSERT_TRUE(player->setBufferSize(8192));

    std::atomic<bool> sampling{true};
    std::atomic<std::int64_t> mostUnplayed{0};
    std::thread sampler([&] {
      while (sampling) {
        mostUnplayed = std::max(mostUnplayed.load(), player->unplayedBytes());
        std::this_thread::sleep_for(1ms);
      }
    });
    player->start();
    const bool heard = recorder.waitFor(
        [&](const std::vector<std::int16_t>& s) {
          auto runs = heardRuns(s, soundrig::kWholeRecording);
          return !runs.empty() && runs.back().lastIndex == frames - 1;
        },
        20s);
    sampling = false;
    sampler.join();
    player->close();
    source.close();
    ASSERT_TRUE(heard) << "the end of the audio never arrived in the sink's monitor";

    const auto runs = heardRuns(recorder.samples(), soundrig::kWholeRecording);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].firstIndex, 0);
    EXPECT_EQ(runs[0].frames + runs[0].lostAfterSilence, frames);
    EXPECT_EQ(runs[0].outOfOrder, 0);
    EXPECT_EQ(source.bytesRead(), 4 * frames);
    if (frames > kRate) {
      EXPECT_GT(mostUnplayed.load(), 0);
    }
    EXPECT_LE(mostUnplayed.load(), 8192);
    EXPECT_FALSE(context->error().has_value());
    EXPECT_FALSE(player->error().has_value());
  }
}

TEST_F(AlsaOutputTest, BufferNeverHoldsMoreThanItsSize) {
  struct Case {
    std::int64_t asked;
    std::int64_t size;  // whole frames
  };
  for (const Case c : {Case{2002, 2000}, Case{8192, 8192}, Case{32768, 32768}}) {
    SCOPED_TRACE(c.asked);
    // A server of each case's own: twice in CI the daemon had gone after the first case
    // (every connection refused), and each case's bounds hold for the server it starts with.
    soundrig::PrivateSoundServer server;
    ASSERT_TRUE(server.start()) << "pulseaudio did not start";
    soundrig::ScopedEnv serverEnv("PULSE_SERVER", server.address());
    MonitorRecorder recorder(soundrig::PrivateSoundServer::kSinkName, server.address());
    ASSERT_TRUE(recorder.start());
    IndexedSource source;
    auto context = openReady();
    ASSERT_NE(context, nullptr);
    auto player = context->newPlayer(source);
    ASSERT_TRUE(player->setBufferSize(c.asked));
    std::int64_t most = 0;
    std::int64_t mostPaused = 0;
    for (int cycle = 0; cycle < 20; ++cycle) {
      player->start();
      const auto until = std::chrono::steady_clock::now() + 25ms;
      while (std::chrono::steady_clock::now() < until) {
        most = std::max(most, player->unplayedBytes());
        std::this_thread::sleep_for(1ms);
      }
      player->pause();
      mostPaused = std::max(mostPaused, player->unplayedBytes());
    }
    player->start();
    EXPECT_TRUE(waitHeard(recorder, kRate / 4));
    player->close();
    source.close();
    EXPECT_LE(mostPaused, c.size);
    EXPECT_GT(mostPaused, 0);
    EXPECT_LE(most, c.size);
    EXPECT_GT(most, 0);
  }
}

// Pause silences at once and keeps the bytes already pulled, which are the first heard
// after the next start; after a pause and a reset the next sound is the first byte pulled
// after the reset.
TEST_F(AlsaOutputTest, PauseKeepsItsBytesAndResetDropsThem) {
  MonitorRecorder recorder(soundrig::PrivateSoundServer::kSinkName, server_.address());
  ASSERT_TRUE(recorder.start());
  IndexedSource source;
  auto context = openReady();
  ASSERT_NE(context, nullptr);
  auto player = context->newPlayer(source);
  ASSERT_TRUE(player->setBufferSize(8192));

  player->start();
  ASSERT_TRUE(waitHeard(recorder, kRate / 2));
  player->pause();
  const std::int64_t pulledAtPause = source.bytesRead() / 4;
  const std::int64_t keptAtPause = player->unplayedBytes();
  EXPECT_GT(keptAtPause, 0);
  EXPECT_LE(keptAtPause, 8192);
  // Let whatever was on its way to the monitor arrive, then nothing more may come.
  std::this_thread::sleep_for(300ms);
  const std::int64_t heardAfterPause = heardFrames(recorder.samples());
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(heardFrames(recorder.samples()), heardAfterPause) << "sound after the pause";
  EXPECT_EQ(player->unplayedBytes(), keptAtPause) << "a paused player keeps its bytes";
  EXPECT_EQ(source.bytesRead() / 4, pulledAtPause) << "a paused player does not pull";

  player->start();
  ASSERT_TRUE(waitHeard(recorder, heardAfterPause + kRate / 2));
  player->pause();
  player->reset();
  EXPECT_EQ(player->unplayedBytes(), 0);
  const std::int64_t pulledAtReset = source.bytesRead() / 4;
  std::this_thread::sleep_for(300ms);
  const std::int64_t heardAfterReset = heardFrames(recorder.samples());
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(heardFrames(recorder.samples()), heardAfterReset) << "sound after the reset";

  player->start();
  ASSERT_TRUE(waitHeard(recorder, heardAfterReset + kRate / 2));
  player->close();
  source.close();

  const auto runs = heardRuns(recorder.samples());
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_LT(runs[0].lastIndex, pulledAtPause - keptAtPause / 4);
  const std::int64_t firstKept = pulledAtPause - keptAtPause / 4;
  EXPECT_EQ(runs[1].firstIndex, firstKept);
  EXPECT_EQ(runs[2].firstIndex, pulledAtReset);
  for (const HeardRun& run : runs) EXPECT_EQ(run.outOfOrder, 0);
}

TEST_F(AlsaOutputTest, AnUnderrunIsRecovered) {
  MonitorRecorder recorder(soundrig::PrivateSoundServer::kSinkName, server_.address());
  ASSERT_TRUE(recorder.start());
  IndexedSource source;
  auto context = openReady();
  ASSERT_NE(context, nullptr);
  auto player = context->newPlayer(source);
  player->start();
  ASSERT_TRUE(waitHeard(recorder, kRate / 4));
  // The source runs dry for longer than every buffer holds: the device underruns.
  source.hold(true);
  std::this_thread::sleep_for(500ms);
  const std::int64_t heardBeforeResume = heardFrames(recorder.samples());
  source.hold(false);
  EXPECT_TRUE(waitHeard(recorder, heardBeforeResume + kRate / 2));
  player->close();
  source.close();

  EXPECT_FALSE(player->error().has_value());
  EXPECT_FALSE(context->error().has_value());
  const auto runs = heardRuns(recorder.samples());
  // A gap of silence, and on the other side of it the very next frame: nothing lost.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_GE(runs[1].firstIndex, runs[0].lastIndex + 1);
  EXPECT_LE(runs[1].firstIndex, runs[0].lastIndex + 1 + soundrig::kUnderrunLossBound);
  EXPECT_EQ(runs[0].outOfOrder + runs[1].outOfOrder, 0);
}

// The engine asks for the unplayed count under its state lock while it may be the only one
// able to fill the source, and closes the player before it closes the source.
TEST_F(AlsaOutputTest, CommandsAnswerWhileTheThreadWaitsInReadAndCloseNeverPullsAgain) {
  IndexedSource source;
  source.hold(true);
  auto context = openReady();
  ASSERT_NE(context, nullptr);
  auto player = context->newPlayer(source);
  player->start();
  ASSERT_TRUE(soundrig::eventually([&] { return source.waitingReaders() == 1; }, 5s));

  expectReturnsWithin("unplayedBytes", [&] { EXPECT_EQ(player->unplayedBytes(), 0); });
  expectReturnsWithin("pause and reset", [&] {
    player->pause();
    player->reset();
  });
  expectReturnsWithin("close", [&] { player->close(); });

  // The Read in flight returns bytes; a closed player drops them and never reads again.
  source.hold(false);
  ASSERT_TRUE(soundrig::eventually([&] { return source.waitingReaders() == 0; }, 5s));
  const std::int64_t pulled = source.bytesRead();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(source.bytesRead(), pulled);
  EXPECT_EQ(source.waitingReaders(), 0);
  EXPECT_EQ(player->unplayedBytes(), 0);
  expectReturnsWithin("destroying the player", [&] { player.reset(); });
}

TEST_F(AlsaOutputTest, ClosingTheSourceReleasesAClosedPlayer) {
  IndexedSource source;
  source.hold(true);
  auto context = openReady();
  ASSERT_NE(context, nullptr);
  auto player = context->newPlayer(source);
  player->start();
  ASSERT_TRUE(soundrig::eventually([&] { return source.waitingReaders() == 1; }, 5s));
  expectReturnsWithin("close", [&] { player->close(); });
  source.close();
  expectReturnsWithin("destroying the player", [&] { player.reset(); });
  EXPECT_EQ(source.bytesRead(), 0);
}

TEST_F(AlsaOutputTest, OneContextPlaysThroughOnePlayerAtATime) {
  IndexedSource source;
  auto context = openReady();
  ASSERT_NE(context, nullptr);
  auto first = context->newPlayer(source);
  EXPECT_FALSE(first->error().has_value());
  auto second = context->newPlayer(source);
  ASSERT_TRUE(second->error().has_value());
  EXPECT_EQ(second->error()->message(), "the audio device already has a player");
  second->start();  // a failed player does nothing
  EXPECT_EQ(second->unplayedBytes(), 0);
  source.close();
  first.reset();
  auto third = context->newPlayer(source);
  EXPECT_FALSE(third->error().has_value());
}

// Without a sound server (and without a card) opening fails with the device's own error;
// the next attempt reads the configuration again and finds a server that has come up.
TEST_F(AlsaOutputTest, NoSoundServerFailsClearlyAndALaterAttemptSucceeds) {
  {
    soundrig::ScopedEnv noServer("PULSE_SERVER", "unix:/nonexistent/corvane-test/native");
    auto opened = openAlsaOutput(OutputOptions{kRate, 2, 50});
    ASSERT_TRUE(opened.has_value());
    expectReturnsWithin(
        "waitReady without a server", [&] { (*opened)->waitReady(); }, 15s);
    const auto error = (*opened)->error();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->message().find("alsa device \"default\""), std::string::npos)
        << error->message();
    IndexedSource source;
    auto player = (*opened)->newPlayer(source);
    ASSERT_TRUE(player->error().has_value());
    EXPECT_EQ(player->error()->message(), error->message());
    player->start();
    EXPECT_EQ(source.bytesRead(), 0);
  }

  soundrig::PrivateSoundServer laterServer;
  ASSERT_TRUE(laterServer.start());
  soundrig::ScopedEnv serverUp("PULSE_SERVER", laterServer.address());
  MonitorRecorder recorder(soundrig::PrivateSoundServer::kSinkName, laterServer.address());
  ASSERT_TRUE(recorder.start());
  auto context = openReady();
  ASSERT_NE(context, nullptr);
  IndexedSource source;
  auto player = context->newPlayer(source);
  player->start();
  EXPECT_TRUE(waitHeard(recorder, kRate / 4));
  player->close();
  source.close();
}

// The sound server vanishes while the player plays: the failure is recorded on the player
// and the context, the player stops pulling, and every operation still returns.
TEST_F(AlsaOutputTest, ServerKilledDuringPlaybackFailsThePlayerAndNothingHangs) {
  auto context = openReady();
  ASSERT_NE(context, nullptr);
  IndexedSource source;
  auto player = context->newPlayer(source);
  player->start();
  ASSERT_TRUE(soundrig::eventually([&] { return source.bytesRead() >= 4 * kRate / 2; }, 10s));

  server_.stop(SIGKILL);
  ASSERT_TRUE(soundrig::eventually([&] { return context->error().has_value(); }, 10s))
      << "the failure never reached the context";
  EXPECT_TRUE(context->error()->message().starts_with("audio device failed: "))
      << context->error()->message();
  ASSERT_TRUE(player->error().has_value());
  EXPECT_EQ(player->error()->message(), context->error()->message());

  const std::int64_t pulled = source.bytesRead();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(source.bytesRead(), pulled) << "a failed player goes on pulling";
  expectReturnsWithin("pause, reset and the unplayed count after the failure", [&] {
    player->pause();
    player->reset();
    EXPECT_EQ(player->unplayedBytes(), 0);
    player->start();
  });
  expectReturnsWithin("close after the failure", [&] { player->close(); });
  source.close();
  expectReturnsWithin("destroying player and context", [&] {
    player.reset();
    context.reset();
  });
}

// A sound server that stops answering (stopped here, as a suspended system would leave it)
// holds the player's calls into the device. Only the player's own thread makes them, so
// every command and question of the owner is answered meanwhile, the held call shows as
// the player's error, and the player and its context go without waiting for it.
TEST_F(AlsaOutputTest, CommandsAreAnsweredWhileTheDeviceIsStuck) {
  auto context = openReady();
  ASSERT_NE(context, nullptr);
  IndexedSource source;
  auto player = context->newPlayer(source);
  player->start();
  ASSERT_TRUE(soundrig::eventually([&] { return source.bytesRead() >= 4 * kRate / 4; }, 10s));

  ASSERT_EQ(::kill(server_.pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{server_.pid()};
  // A halt needs the server's answer: the player's thread is held in it from here on.
  expectReturnsWithin(
      "pause, reset, start and the questions",
      [&] {
        player->pause();
        player->reset();
        player->start();
        (void)player->unplayedBytes();
        (void)player->error();
        player->pause();
      },
      5s);
  std::optional<support::Error> stuck;
  EXPECT_TRUE(soundrig::eventually(
      [&] {
        stuck = player->error();
        return stuck.has_value();
      },
      20s))
      << "the held device call never showed";
  if (stuck) {
    EXPECT_TRUE(stuck->message().starts_with("audio device failed: ")) << stuck->message();
  }
  expectReturnsWithin(
      "close", [&] { player->close(); }, 5s);
  source.close();
  expectReturnsWithin(
      "destroying player and context",
      [&] {
        player.reset();
        context.reset();
      },
      5s);
}

// A sound server that takes the connection and never answers: the open is given up after
// its time with an error, not waited for for good.
TEST_F(AlsaOutputTest, AServerThatNeverAnswersFailsTheOpenInTime) {
  const std::string socketPath =
      ::testing::TempDir() + "corvane-silent-" + std::to_string(::getpid()) + ".sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ::unlink(socketPath.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Connections wait in the backlog, accepted by the system and never answered.
  ASSERT_EQ(::listen(listener, 16), 0);
  soundrig::ScopedEnv silent("PULSE_SERVER", "unix:" + socketPath);
  auto opened = openAlsaOutput(OutputOptions{kRate, 2, 50});
  ASSERT_TRUE(opened.has_value());
  expectReturnsWithin(
      "waitReady", [&] { (*opened)->waitReady(); }, 20s);
  const auto error = (*opened)->error();
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->message().find("alsa device \"default\""), std::string::npos)
      << error->message();
  IndexedSource source;
  expectReturnsWithin(
      "a player and the context's end",
      [&] {
        auto player = (*opened)->newPlayer(source);
        EXPECT_TRUE(player->error().has_value());
        opened->reset();
      },
      5s);
  ::close(listener);
  ::unlink(socketPath.c_str());
}

}  // namespace
}  // namespace corvane::audioengine
