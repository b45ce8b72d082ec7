// `corvane-mix play` run as a user runs it, recorded from a sound server's monitor and
// compared frame by frame with `corvane-mix render` of the same stems and settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>

#include "fixtures/sound_rig_helpers.h"
#include "fixtures/wav_builder.h"

namespace corvane::audioengine {
namespace {

using namespace std::chrono_literals;
using soundrig::ChildProcess;
using soundrig::MixIndex;
using soundrig::MonitorRecorder;

constexpr std::int64_t kRate = 44100;
// What is still queued (stream buffer, player, device) when mixing reaches the end; it is
// discarded, not played out.
constexpr std::int64_t kQueuedAtEndBound = 8192 + 2048 + kRate / 10;
const std::string kCorvaneMix = CORVANE_MIX;

// Runs corvane-mix to its end; returns its exit status, or -1.
int runToEnd(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const std::string& stderrPath) {
  ChildProcess child;
  std::vector<std::string> argv = {kCorvaneMix};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!child.start(argv, env, false, stderrPath)) return -1;
  const auto status = child.waitExit(60s);
  if (!status) return -1;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CliPlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start()) << "pulseaudio did not start";
    env_ = {{"PULSE_SERVER", server_.address()}};
    stems_ = {dir_.file("drums.wav"), dir_.file("bass.wav")};
    soundrig::writeNoiseStem(stems_[0], kRate, kFrames, 11, 0.6);
    soundrig::writeNoiseStem(stems_[1], kRate, kFrames, 12, 0.5);
    settings_ = dir_.file("settings.json");
    std::ofstream(settings_) << R"([{"gain": 0.8, "low": {"freq": 150, "gainDB": 6}},)"
                             << R"( {"mid": {"gainDB": -3}, "high": {"gainDB": 2}}])";
    ASSERT_EQ(runToEnd({"render", "--settings", settings_, "-o", dir_.file("expected.wav"),
                        stems_[0], stems_[1]},
                       {}, dir_.file("render.log")),
              0)
        << readFile(dir_.file("render.log"));
    mix_.emplace(soundrig::readExportedPcm(dir_.file("expected.wav")));
    ASSERT_EQ(mix_->frames(), kFrames);
    recorder_.emplace(soundrig::PrivateSoundServer::kSinkName, server_.address());
    ASSERT_TRUE(recorder_->start());
  }

  std::vector<std::int64_t> heard() const { return mix_->decode(recorder_->samples()); }

  std::vector<std::string> playArgs(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"play", "--settings", settings_};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), stems_.begin(), stems_.end());
    return args;
  }

  static constexpr std::int64_t kFrames = 4 * kRate;
  testing::TempDir dir_;
  soundrig::PrivateSoundServer server_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> stems_;
  std::string settings_;
  std::optional<MixIndex> mix_;
  std::optional<MonitorRecorder> recorder_;
};

// Played from the start, the mix heard is the rendered one, frame for frame, until the
// audio queued at the end is dropped; then play exits 0. From --from too, without
// equaliser settings: the filters then have no memory that playing from the middle
// could lack.
TEST_F(CliPlayTest, WhatIsHeardIsTheRenderedMix) {
  ASSERT_EQ(runToEnd({"render", "-o", dir_.file("plain.wav"), stems_[0], stems_[1]}, {},
                     dir_.file("render.log")),
            0);
  const MixIndex plain(soundrig::readExportedPcm(dir_.file("plain.wav")));
  struct Case {
    bool withSettings;
    std::int64_t from;
  };
  for (const Case c : {Case{true, 0}, Case{false, kRate + 123}}) {
    SCOPED_TRACE(c.from);
    const MixIndex& mix = c.withSettings ? *mix_ : plain;
    const std::int64_t before = recorder_->frames();
    std::vector<std::string> args = {"play", "--from", std::to_string(c.from)};
    if (c.withSettings) args.insert(args.end(), {"--settings", settings_});
    args.insert(args.end(), stems_.begin(), stems_.end());
    const std::string log = dir_.file("play.log");
    ASSERT_EQ(runToEnd(args, env_, log), 0) << readFile(log);
    std::this_thread::sleep_for(300ms);
    auto samples = recorder_->samples();
    samples.erase(samples.begin(), samples.begin() + 2 * before);
    const auto runs = soundrig::heardRuns(mix.decode(samples), soundrig::kWholeRecording);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].firstIndex, c.from);
    EXPECT_EQ(runs[0].outOfOrder, 0);
    EXPECT_EQ(runs[0].frames + runs[0].lostAfterSilence, runs[0].lastIndex + 1 - c.from);
    EXPECT_GE(runs[0].lastIndex, kFrames - kQueuedAtEndBound);
    // Not a terminal: no position line, nothing at all on standard error.
    EXPECT_EQ(readFile(log), "");
  }
}

// SIGINT and SIGTERM stop playback at once and end the process with 130 and 143.
TEST_F(CliPlayTest, SignalsStopPlaybackCleanly) {
  struct Case {
    int signal;
    int status;
  };
  for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
    SCOPED_TRACE(c.signal);
    const std::int64_t before = soundrig::countHeard(heard());
    ChildProcess play;
    std::vector<std::string> argv = {kCorvaneMix};
    const auto args = playArgs();
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(play.start(argv, env_, false, dir_.file("play.log")));
    ASSERT_TRUE(recorder_->waitFor(
        [&](const std::vector<std::int16_t>& s) {
          return soundrig::countHeard(mix_->decode(s)) >= before + kRate / 4;
        },
        15s));
    ::kill(play.pid(), c.signal);
    const auto status = play.waitExit(10s);
    ASSERT_TRUE(status.has_value()) << "corvane-mix play did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by a signal instead of exiting";
    EXPECT_EQ(WEXITSTATUS(*status), c.status);
    std::this_thread::sleep_for(300ms);
    const std::int64_t heardAtExit = soundrig::countHeard(heard());
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(soundrig::countHeard(heard()), heardAtExit) << "sound after the process ended";
    EXPECT_LT(heardAtExit - before, kFrames - kQueuedAtEndBound) << "it played to the end";
  }
}

// A sound server that dies while it plays stops taking audio; play notices that the
// position stands still, finds the output's error and exits with it instead of waiting
// for ever.
TEST_F(CliPlayTest, ExitsWithTheErrorWhenTheSoundServerDies) {
  ChildProcess play;
  std::vector<std::string> argv = {kCorvaneMix};
  const auto args = playArgs();
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string log = dir_.file("play.log");
  ASSERT_TRUE(play.start(argv, env_, false, log));
  ASSERT_TRUE(recorder_->waitFor(
      [&](const std::vector<std::int16_t>& s) {
        return soundrig::countHeard(mix_->decode(s)) >= kRate / 4;
      },
      15s));
  server_.stop(SIGKILL);  // the daemon this test started, by its pid
  // Three seconds of standing still, then a pause and a play that reports the failure.
  const auto status = play.waitExit(30s);
  ASSERT_TRUE(status.has_value()) << "corvane-mix play did not end after the server died";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by a signal instead of exiting";
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  // The engine's log line of the failure, then the error as play reports it.
  const std::string text = readFile(log);
  EXPECT_NE(text.find("audioengine: audio device failed: "), std::string::npos) << text;
  EXPECT_NE(text.find("\ncorvane-mix: audio device failed: "), std::string::npos) << text;
}

TEST_F(CliPlayTest, ErrorsAsTheOtherCommands) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {playArgs({"--from", "-3"}), env_, 2,
       "corvane-mix: --from needs a frame number of 0 or more, not -3\n"},
      {playArgs({"--from", std::to_string(kFrames)}), env_, 2,
       "corvane-mix: --from 176400 is past the end of the session (176400 frames)\n"},
      {{"play", dir_.file("missing.wav")}, env_, 1, "corvane-mix: "},
      {playArgs(),
       {{"PULSE_SERVER", "unix:/nonexistent/corvane-test/native"}},
       1,
       "corvane-mix: audio output error: open alsa device \"default\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const std::string log = dir_.file("error.log");
    std::remove(log.c_str());
    EXPECT_EQ(runToEnd(c.args, c.env, log), c.status);
    const std::string text = readFile(log);
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  EXPECT_EQ(soundrig::countHeard(heard()), 0);
}

// Through the rig's own daemon and ALSA's default route, as a user's session would play:
// its sink rewinds, so the first frames may be missing from the recording.
TEST(CliPlayOnRig, PlaysThroughTheRigsSink) {
  if (soundrig::testSinkName().empty()) {
    GTEST_SKIP() << "no sound rig (CORVANE_TEST_SINK unset): run scripts/test, or source "
                    "scripts/sound-rig.sh and call sound_rig_start";
  }
  testing::TempDir dir;
  const std::string stem = dir.file("stem.wav");
  soundrig::writeNoiseStem(stem, kRate, 2 * kRate, 21, 0.5);
  ASSERT_EQ(runToEnd({"render", "-o", dir.file("expected.wav"), stem}, {}, dir.file("log")), 0);
  const MixIndex mix(soundrig::readExportedPcm(dir.file("expected.wav")));
  MonitorRecorder recorder(soundrig::testSinkName());
  ASSERT_TRUE(recorder.start());
  ASSERT_EQ(runToEnd({"play", stem}, {}, dir.file("log")), 0) << readFile(dir.file("log"));
  std::this_thread::sleep_for(300ms);
  // Every frame heard is one of the mix, in order and never twice; only frames around a
  // start (or a restart after an underrun on a busy machine) may be missing.
  std::int64_t first = -1;
  std::int64_t last = -1;
  std::int64_t heard = 0;
  std::int64_t backwards = 0;
  for (std::int64_t index : mix.decode(recorder.samples())) {
    if (index < 0) continue;
    if (first < 0) first = index;
    if (index <= last) ++backwards;
    last = std::max(last, index);
    ++heard;
  }
  EXPECT_LE(first, 2048);
  EXPECT_EQ(backwards, 0);
  EXPECT_GE(last, 2 * kRate - kQueuedAtEndBound);
  EXPECT_GE(heard, (last + 1 - first) * 9 / 10);
}

}  // namespace
}  // namespace corvane::audioengine
