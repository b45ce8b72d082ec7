// The whole playback path with real sound: stems loaded from files, the engine mixing into
// the ALSA output, a sound server's monitor recorded, and the recording compared frame by
// frame with the export of the same session and settings.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "audioengine/dsp/stretcher.h"
#include "audioengine/engine.h"
#include "audioengine/output/alsa_output.h"
#include "audioengine/session/session_loader.h"
#include "audioengine/wav/wav_writer.h"
#include "fixtures/sound_rig_helpers.h"
#include "fixtures/wav_builder.h"

namespace corvane::audioengine {
namespace {

using namespace std::chrono_literals;
using soundrig::expectReturnsWithin;
using soundrig::HeardRun;
using soundrig::MixIndex;
using soundrig::MonitorRecorder;

constexpr std::int64_t kRate = 44100;
constexpr std::int64_t kStreamFrames = Engine::kStreamCapacityBytes / 4;  // 8192
constexpr std::int64_t kPlayerFrames = 2048;
// More than the device buffer asked for (50 ms) can ever hold.
constexpr std::int64_t kDeviceFramesBound = kRate / 10;

// Each test plays into a sound server of its own whose monitor passes on every frame (see
// PrivateSoundServer), with two stems of noise on disk.
class EnginePlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start()) << "pulseaudio did not start";
    serverEnv_.emplace("PULSE_SERVER", server_.address());
    stems_ = {dir_.file("drums.wav"), dir_.file("bass.wav")};
    soundrig::writeNoiseStem(stems_[0], kRate, kFrames, 1, 0.6);
    soundrig::writeNoiseStem(stems_[1], kRate, kFrames, 2, 0.5);
    auto session = LoadSession(stems_);
    ASSERT_TRUE(session.has_value()) << session.error().message();
    session_ = std::move(*session);
    recorder_.emplace(soundrig::PrivateSoundServer::kSinkName, server_.address());
    ASSERT_TRUE(recorder_->start());
  }

  // The engine's export of its current settings, as samples.
  std::vector<std::int16_t> exported(Engine& engine, const std::string& name) {
    auto snapshot = engine.ExportSnapshot();
    EXPECT_TRUE(snapshot.has_value());
    if (!snapshot) return {};
    const std::string path = dir_.file(name);
    auto written = WriteMixWAV(path, snapshot->SampleRate, snapshot->Frames, snapshot->Tracks, {},
                               {}, snapshot->Tempo);
    EXPECT_TRUE(written.has_value()) << written.error().message();
    return soundrig::readExportedPcm(path);
  }

  std::vector<std::int64_t> heardIndices(const MixIndex& mix) const {
    const auto samples = recorder_->samples();
    return mix.decode(samples);
  }

  // Waits until `frames` frames of `mix` have been heard in all.
  bool waitHeard(const MixIndex& mix, std::int64_t frames,
                 std::chrono::milliseconds timeout = 15s) {
    return recorder_->waitFor(
        [&](const std::vector<std::int16_t>& s) {
          return soundrig::countHeard(mix.decode(s)) >= frames;
        },
        timeout);
  }

  static constexpr std::int64_t kFrames = 5 * kRate;
  testing::TempDir dir_;
  soundrig::PrivateSoundServer server_;
  std::optional<soundrig::ScopedEnv> serverEnv_;
  std::vector<std::string> stems_;
  SessionData session_;
  std::optional<MonitorRecorder> recorder_;
};

class EnginePlaybackAtTempoTest : public EnginePlaybackTest,
                                  public ::testing::WithParamInterface<TempoSettings> {};

// What is heard is the exported mix of the same session and settings, frame for frame,
// from the first frame on, at speed 1 and key 0 as at any other; the end is cut by the
// audio still queued when mixing ends.
TEST_P(EnginePlaybackAtTempoTest, WhatIsHeardIsTheExportedMix) {
  Engine engine(std::stop_token{}, alsaOutputFactory());
  ASSERT_TRUE(engine.LoadSession(&session_).has_value());
  ASSERT_TRUE(engine.SetGain(0, 0.8).has_value());
  ASSERT_TRUE(engine.SetLowShelf(1, 150, 6, 0.7).has_value());
  ASSERT_TRUE(engine.SetMidPeak(0, 1000, -4, 1.2).has_value());
  ASSERT_TRUE(engine.SetHighShelf(1, 6000, 3, 0.7).has_value());
  ASSERT_TRUE(engine.SetTempo(GetParam()).has_value());
  const MixIndex mix(exported(engine, "expected.wav"));
  const std::int64_t length = renderedLength(kFrames, GetParam(), kRate);
  ASSERT_EQ(mix.frames(), length);

  ASSERT_TRUE(engine.Play().has_value());
  ASSERT_TRUE(soundrig::eventually([&] { return !engine.State().Playing; }, 20s))
      << "playback never reached the end";
  EXPECT_EQ(engine.State().Position, 0);
  std::this_thread::sleep_for(300ms);
  engine.Close();

  const auto indices = heardIndices(mix);
  const auto runs = soundrig::heardRuns(indices, soundrig::kWholeRecording);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].firstIndex, 0);
  EXPECT_EQ(soundrig::describeJumps(indices), "");
  EXPECT_EQ(runs[0].outOfOrder, 0);
  EXPECT_EQ(runs[0].frames + runs[0].lostAfterSilence, runs[0].lastIndex + 1);
  // The stretcher's tail ends in silence, which says no frame of the mix.
  const std::int64_t silentEnd = length - kFrames == 0 ? 0 : stretcherTailFrames(kRate);
  EXPECT_GE(runs[0].lastIndex,
            length - kStreamFrames - kPlayerFrames - kDeviceFramesBound - silentEnd);
}

INSTANTIATE_TEST_SUITE_P(Tempos, EnginePlaybackAtTempoTest,
                         ::testing::Values(TempoSettings{1, 0}, TempoSettings{0.75, -2}),
                         [](const auto& info) {
                           return info.param.isOriginal() ? std::string("AsRecorded")
                                                          : std::string("SlowerAndLower");
                         });

// While playing, the published position is what is being heard: it never runs ahead of
// the recording by more than the player's and device's buffers, nor behind it.
TEST_F(EnginePlaybackTest, PublishedPositionFollowsWhatIsHeard) {
  Engine engine(std::stop_token{}, alsaOutputFactory());
  ASSERT_TRUE(engine.LoadSession(&session_).has_value());
  const MixIndex mix(exported(engine, "expected.wav"));
  ASSERT_TRUE(engine.Play().has_value());
  ASSERT_TRUE(waitHeard(mix, kRate / 4));
  std::int64_t previous = 0;
  for (int sample = 0; sample < 20; ++sample) {
    const std::int64_t position = engine.State().Position;
    const auto indices = heardIndices(mix);
    std::int64_t lastHeard = -1;
    for (auto it = indices.rbegin(); it != indices.rend() && lastHeard < 0; ++it) lastHeard = *it;
    const std::int64_t recorded = soundrig::countHeard(indices);
    SCOPED_TRACE(sample);
    // Published just after a chunk is mixed and before it is queued, the position may be
    // up to one chunk ahead for a moment.
    EXPECT_GE(position, previous - Engine::kChunkFrames);
    // The recording lags the device by the monitor's own latency; generous bounds.
    EXPECT_GE(position, lastHeard - kDeviceFramesBound);
    EXPECT_LE(position, lastHeard + kPlayerFrames + 2 * kDeviceFramesBound);
    EXPECT_LE(position, recorded + kPlayerFrames + 2 * kDeviceFramesBound);
    previous = position;
    std::this_thread::sleep_for(50ms);
  }
  engine.Close();
}

// After a pause nothing more is heard, and play resumes at the frame the pause published;
// after a seek the next frame heard is the target; after a stop nothing more is heard.
TEST_F(EnginePlaybackTest, PauseSeekAndStopDuringPlayback) {
  Engine engine(std::stop_token{}, alsaOutputFactory());
  ASSERT_TRUE(engine.LoadSession(&session_).has_value());
  const MixIndex mix(exported(engine, "expected.wav"));
  ASSERT_TRUE(engine.Play().has_value());
  ASSERT_TRUE(waitHeard(mix, kRate / 2));

  ASSERT_TRUE(engine.Pause().has_value());
  const std::int64_t pausedAt = engine.State().Position;
  std::this_thread::sleep_for(300ms);
  const std::int64_t heardAtPause = soundrig::countHeard(heardIndices(mix));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(soundrig::countHeard(heardIndices(mix)), heardAtPause) << "sound while paused";
  EXPECT_EQ(engine.State().Position, pausedAt);

  const auto recordedAtResume = static_cast<std::size_t>(recorder_->frames());
  ASSERT_TRUE(engine.Play().has_value());
  ASSERT_TRUE(waitHeard(mix, heardAtPause + kRate / 2));
  const std::int64_t target = 3 * kRate;
  ASSERT_TRUE(engine.Seek(target).has_value());
  ASSERT_TRUE(waitHeard(mix, heardAtPause + kRate));
  ASSERT_TRUE(engine.Stop().has_value());
  EXPECT_EQ(engine.State().Position, 0);
  std::this_thread::sleep_for(300ms);
  const std::int64_t heardAtStop = soundrig::countHeard(heardIndices(mix));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(soundrig::countHeard(heardIndices(mix)), heardAtStop) << "sound after stop";
  engine.Close();

  // Heard: 0 up to before the paused frame; from the paused frame on after the resume;
  // after the seek, the target on, and nothing else out of order.
  const auto indices = heardIndices(mix);
  std::int64_t first = -1;
  std::int64_t lastBeforeResume = -1;
  std::int64_t firstAfterResume = -1;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (indices[i] < 0) continue;
    if (first < 0) first = indices[i];
    if (i < recordedAtResume) lastBeforeResume = std::max(lastBeforeResume, indices[i]);
    if (i >= recordedAtResume && firstAfterResume < 0) firstAfterResume = indices[i];
  }
  EXPECT_EQ(first, 0);
  EXPECT_LT(lastBeforeResume, pausedAt) << "audio after the paused position was heard";
  EXPECT_EQ(firstAfterResume, pausedAt);
  std::vector<std::pair<std::int64_t, std::int64_t>> seekJumps;
  for (const auto& jump : soundrig::jumps(indices)) {
    if (jump.second != pausedAt) seekJumps.push_back(jump);
  }
  ASSERT_EQ(seekJumps.size(), 1u) << soundrig::describeJumps(indices);
  EXPECT_LT(seekJumps[0].first, target);
  EXPECT_EQ(seekJumps[0].second, target);
}

// A gain change is heard once the audio mixed before it has played out: at most the
// stream buffer, the player's buffer and the device's after the frame being heard. The
// frames before are the old mix, those after the new one, without a gap.
TEST_F(EnginePlaybackTest, GainChangeIsHeardWithinTheQueuedAudio) {
  Engine engine(std::stop_token{}, alsaOutputFactory());
  ASSERT_TRUE(engine.LoadSession(&session_).has_value());
  const auto before = exported(engine, "before.wav");
  ASSERT_TRUE(engine.Play().has_value());
  const MixIndex oldMix(before);
  ASSERT_TRUE(waitHeard(oldMix, kRate / 2));
  ASSERT_TRUE(engine.SetGain(1, 0.25).has_value());
  const std::int64_t heardAtChange = engine.State().Position;
  const MixIndex newMix(exported(engine, "after.wav"));
  ASSERT_TRUE(waitHeard(newMix, kRate / 2));
  engine.Close();

  const auto samples = recorder_->samples();
  const auto oldIndices = oldMix.decode(samples);
  const auto newIndices = newMix.decode(samples);
  std::int64_t lastOld = -1;
  std::int64_t firstNew = -1;
  std::size_t lastOldAt = 0;
  std::size_t firstNewAt = 0;
  for (std::size_t i = 0; i < samples.size() / 2; ++i) {
    if (oldIndices[i] >= 0) {
      lastOld = oldIndices[i];
      lastOldAt = i;
    }
    if (newIndices[i] >= 0 && firstNew < 0) {
      firstNew = newIndices[i];
      firstNewAt = i;
    }
  }
  ASSERT_GE(lastOld, 0);
  ASSERT_GE(firstNew, 0);
  EXPECT_LT(lastOldAt, firstNewAt);
  // Frames are found by pairs, so the last old frame (whose pair spans the change) is
  // compared on its own: old up to the frame before the first new one, nothing lost.
  ASSERT_EQ(firstNew, lastOld + 2) << "the change is not seamless";
  ASSERT_EQ(firstNewAt, lastOldAt + 2);
  EXPECT_EQ(samples[2 * (lastOldAt + 1)], before[2 * (lastOld + 1)]);
  EXPECT_EQ(samples[2 * (lastOldAt + 1) + 1], before[2 * (lastOld + 1) + 1]);
  EXPECT_EQ(firstNew % Engine::kChunkFrames, 0) << "a change takes effect between chunks";
  EXPECT_GE(firstNew, heardAtChange);
  EXPECT_LE(firstNew - heardAtChange, kStreamFrames + kPlayerFrames + kDeviceFramesBound);
}

// Without a sound server the load fails with the output's error and nothing is kept; once
// a server is up, the next load opens the output and plays.
TEST_F(EnginePlaybackTest, NoSoundServerFailsTheLoadAndALaterLoadSucceeds) {
  Engine engine(std::stop_token{}, alsaOutputFactory());
  {
    soundrig::ScopedEnv noServer("PULSE_SERVER", "unix:/nonexistent/corvane-test/native");
    auto loaded = engine.LoadSession(&session_);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(loaded.error().message().starts_with("audio output error: open alsa device "))
        << loaded.error().message();
    EXPECT_FALSE(engine.State().Ready);
    auto played = engine.Play();
    ASSERT_FALSE(played.has_value());
    EXPECT_EQ(played.error().message(), "load stems before playback");
  }
  soundrig::PrivateSoundServer laterServer;
  ASSERT_TRUE(laterServer.start());
  soundrig::ScopedEnv serverUp("PULSE_SERVER", laterServer.address());
  MonitorRecorder recorder(soundrig::PrivateSoundServer::kSinkName, laterServer.address());
  ASSERT_TRUE(recorder.start());
  ASSERT_TRUE(engine.LoadSession(&session_).has_value());
  const MixIndex mix(exported(engine, "expected.wav"));
  ASSERT_TRUE(engine.Play().has_value());
  EXPECT_TRUE(recorder.waitFor(
      [&](const std::vector<std::int16_t>& s) {
        return soundrig::countHeard(mix.decode(s)) >= kRate / 4;
      },
      15s));
  engine.Close();
}

// The sound server goes away while the engine plays: commands are still answered, the
// next play reports the output's failure, and closing does not hang.
TEST_F(EnginePlaybackTest, ServerStoppedDuringPlayback) {
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    soundrig::PrivateSoundServer server;
    ASSERT_TRUE(server.start());
    soundrig::ScopedEnv serverUp("PULSE_SERVER", server.address());
    MonitorRecorder recorder(soundrig::PrivateSoundServer::kSinkName, server.address());
    ASSERT_TRUE(recorder.start());
    auto engine = std::make_unique<Engine>(std::stop_token{}, alsaOutputFactory());
    ASSERT_TRUE(engine->LoadSession(&session_).has_value());
    const MixIndex mix(exported(*engine, "expected.wav"));
    ASSERT_TRUE(engine->Play().has_value());
    ASSERT_TRUE(recorder.waitFor(
        [&](const std::vector<std::int16_t>& s) {
          return soundrig::countHeard(mix.decode(s)) >= kRate / 4;
        },
        15s));
    recorder.stop();
    server.stop(signal);

    // The failure surfaces on the output's thread; give it time, then go on regardless.
    std::this_thread::sleep_for(1s);
    expectReturnsWithin("state, pause and stop", [&] {
      (void)engine->State();
      EXPECT_TRUE(engine->Pause().has_value());
      EXPECT_TRUE(engine->Stop().has_value());
    });
    std::optional<support::Error> playError;
    expectReturnsWithin("play", [&] {
      for (int attempt = 0; attempt < 50 && !playError; ++attempt) {
        auto played = engine->Play();
        if (!played) {
          playError = played.error();
        } else {
          std::this_thread::sleep_for(100ms);
          (void)engine->Pause();
        }
      }
    });
    ASSERT_TRUE(playError.has_value()) << "play never reported the failed output";
    EXPECT_TRUE(playError->message().starts_with("audio device failed: ")) << playError->message();
    expectReturnsWithin("close", [&] { engine.reset(); });
  }
}

// A sound server that stops answering (stopped by a signal, as a suspended system leaves
// it) never holds the transport: pause, seek, stop, play, another load and the state all
// answer while the device is stuck; the next Play reports the stuck device as a failed one,
// and closing the engine does not wait for the device either.
TEST_F(EnginePlaybackTest, TransportAndCloseAnswerWhileTheServerIsStopped) {
  auto engine = std::make_unique<Engine>(std::stop_token{}, alsaOutputFactory());
  ASSERT_TRUE(engine->LoadSession(&session_).has_value());
  const MixIndex mix(exported(*engine, "expected.wav"));
  ASSERT_TRUE(engine->Play().has_value());
  ASSERT_TRUE(waitHeard(mix, kRate / 4));
  recorder_->stop();

  ASSERT_EQ(::kill(server_.pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{server_.pid()};
  expectReturnsWithin(
      "the transport",
      [&] {
        (void)engine->State();
        EXPECT_TRUE(engine->Pause().has_value());
        EXPECT_TRUE(engine->Seek(kRate).has_value());
        (void)engine->Play();
        EXPECT_TRUE(engine->Seek(2 * kRate).has_value());
        EXPECT_TRUE(engine->Stop().has_value());
        EXPECT_TRUE(engine->LoadSession(&session_).has_value());
      },
      5s);
  std::optional<support::Error> playError;
  expectReturnsWithin(
      "play until it reports the device",
      [&] {
        for (int attempt = 0; attempt < 100 && !playError; ++attempt) {
          auto played = engine->Play();
          if (!played) {
            playError = played.error();
          } else {
            std::this_thread::sleep_for(100ms);
            (void)engine->Pause();
          }
        }
      },
      30s);
  ASSERT_TRUE(playError.has_value()) << "play never reported the stuck device";
  EXPECT_TRUE(playError->message().starts_with("audio device failed: ")) << playError->message();
  expectReturnsWithin(
      "close", [&] { engine.reset(); }, 5s);
}

}  // namespace
}  // namespace corvane::audioengine
