// The count-in and the speed trainer in the engine: the clicks before the song (their
// number and spacing at the tempo times the speed), the song after them from the frame
// playing started at, the position held meanwhile, the export that begins with them or
// not, the clicks before every pass of a loop, and the trainer's speed pass by pass with
// its seams whole.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stop_token>

#include "audioengine/dsp/master_stage.h"
#include "audioengine/engine.h"
#include "audioengine/mix_export.h"
#include "fixtures/engine_helpers.h"
#include "fixtures/fake_output.h"
#include "fixtures/pcm_samples.h"
#include "fixtures/wav_builder.h"

namespace corvane::audioengine {
namespace {

using testing::Bytes;
using testing::eventually;
using testing::FakeOutput;
using testing::FakePace;
using testing::leftSamples;
using testing::makeNoiseSession;
using testing::makeSession;
using testing::steepestStep;
using testing::TempDir;
using testing::waitStopped;

constexpr std::int64_t kRate = 44100;

// Where sounds begin: the first sample above `threshold` after `quiet` samples below it.
std::vector<std::int64_t> onsets(const std::vector<int>& samples, int threshold = 300,
                                 std::int64_t quiet = 2000) {
  std::vector<std::int64_t> found;
  std::int64_t still = quiet;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) < threshold) {
      ++still;
      continue;
    }
    if (still >= quiet) found.push_back(static_cast<std::int64_t>(i));
    still = 0;
  }
  return found;
}

int peakOf(const std::vector<int>& samples, std::int64_t from, std::int64_t frames) {
  int peak = 0;
  for (std::int64_t i = from; i < from + frames && i < std::ssize(samples); ++i) {
    peak = std::max(peak, std::abs(samples[static_cast<std::size_t>(i)]));
  }
  return peak;
}

// The data of the snapshot's export as the window makes it: with the count-in when it is
// in the export. `loop` writes Export Loop's file instead.
Bytes exportData(Engine& engine, const TempDir& dir, bool loop = false) {
  auto snapshot = engine.ExportSnapshot();
  EXPECT_TRUE(snapshot);
  const std::string path = dir.file(loop ? "loop.wav" : "mix.wav");
  const CountIn countIn = exportedCountIn(*snapshot);
  auto written =
      loop ? WriteMixRangeWAV(path, snapshot->SampleRate, snapshot->Frames,
                              {snapshot->Loop.Start, snapshot->Loop.End - snapshot->Loop.Start},
                              snapshot->Tracks, snapshot->Tempo, countIn)
           : WriteMixWAV(path, snapshot->SampleRate, snapshot->Frames, snapshot->Tracks, {}, {},
                         snapshot->Tempo, countIn);
  EXPECT_TRUE(written) << written.error().message();
  const Bytes file = testing::readBytes(path);
  return Bytes(file.begin() + 44, file.end());
}

bool isPrefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

struct CountInCase {
  const char* name;
  double bpm, speed;
  std::int64_t beats;
  std::int64_t from;  // the frame playing starts at
};

class CountInBeforeTheSong : public ::testing::TestWithParam<CountInCase> {};

// Played from a stop: the clicks come first, as many as the beats, a beat of the tempo
// times the speed apart, the first the loudest; then the song from the frame playing
// started at, as the export without the count-in has it. With "in export" the export is
// what was heard, count-in and all; without it the export is the song alone, exactly as
// with no count-in at all.
TEST_P(CountInBeforeTheSong, ClicksThenTheSongAndTheExportAsHeard) {
  const CountInCase& c = GetParam();
  const std::int64_t frames = 3 * kRate;
  const SessionData session = makeNoiseSession(kRate, frames, 2, 0.5);
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&session));
  // From the song's start the equalisers start afresh, in playback as in the export.
  if (c.from == 0) {
    ASSERT_TRUE(engine.SetMidPeak(0, 900, 5, 1.1));
  }
  ASSERT_TRUE(engine.SetSpeed(c.speed));
  TempDir dir;
  const Bytes song = exportData(engine, dir);
  ASSERT_TRUE(engine.SetSongTempo(c.bpm));
  ASSERT_TRUE(engine.SetCountIn({.On = true, .Beats = c.beats, .EveryPass = false}));
  EXPECT_EQ(exportData(engine, dir), song) << "the count-in is not in the export";
  ASSERT_TRUE(engine.SetCountIn({.On = true, .Beats = c.beats, .InExport = true}));
  const Bytes exported = exportData(engine, dir);

  if (c.from > 0) {
    ASSERT_TRUE(engine.Seek(c.from));
  }
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(waitStopped(engine));
  const Bytes played = output.takePlayed();

  const std::int64_t beat = beatFrames(c.bpm, c.speed, kRate);
  const std::int64_t countIn = c.beats * beat;
  ASSERT_GT(std::ssize(played), 4 * countIn);
  const std::vector<int> clicks =
      leftSamples(std::span(played).first(static_cast<std::size_t>(4 * countIn)));
  const std::vector<std::int64_t> heard = onsets(clicks);
  ASSERT_EQ(std::ssize(heard), c.beats);
  for (std::int64_t k = 1; k < c.beats; ++k) {
    // The accent's tone rises through the threshold at its own pace: a few frames.
    EXPECT_NEAR(heard[static_cast<std::size_t>(k)] - heard[static_cast<std::size_t>(k - 1)], beat,
                k == 1 ? 8 : 0)
        << "beat " << k;
  }
  if (c.beats > 1) {
    EXPECT_GT(peakOf(clicks, 0, beat), 1.5 * peakOf(clicks, beat, beat));
  }

  if (c.from == 0) {
    EXPECT_TRUE(isPrefix(played, exported)) << "heard is not what is exported";
    EXPECT_EQ(exported.size(), 4 * countIn + song.size());
    EXPECT_TRUE(std::equal(song.begin(), song.end(), exported.begin() + 4 * countIn));
  } else {
    // From a frame inside the song at speed 1, the song's frames from there on.
    ASSERT_EQ(c.speed, 1.0);
    const Bytes after(played.begin() + 4 * countIn, played.end());
    EXPECT_TRUE(isPrefix(after, Bytes(song.begin() + 4 * c.from, song.end())));
    EXPECT_TRUE(std::equal(exported.begin(), exported.begin() + 4 * countIn, played.begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(Tempos, CountInBeforeTheSong,
                         ::testing::Values(CountInCase{"FourAt120", 120, 1, 4, 0},
                                           CountInCase{"ThreeAt90Slower", 90, 0.75, 3, 0},
                                           CountInCase{"EightAt200Faster", 200, 1.5, 8, 0},
                                           CountInCase{"OneAt60FromInside", 60, 1, 1, kRate}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the clicks play, the position stays where playing will start; a pause during them
// cancels them (nothing of the song was heard), and the next Play counts in afresh.
TEST(EngineCountIn, PositionStaysAndAPauseCancels) {
  const SessionData session = makeNoiseSession(kRate, 4 * kRate, 1, 0.5);
  FakeOutput output({.pace = FakePace::Clock});
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.SetSongTempo(120));  // two beats: a second of clicks
  ASSERT_TRUE(engine.SetCountIn({.On = true, .Beats = 2}));
  const std::int64_t from = kRate / 2;
  ASSERT_TRUE(engine.Seek(from));
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(output.waitPlayedAtLeast(4 * kRate * 3 / 8));
  EXPECT_EQ(engine.State().Position, from);
  EXPECT_TRUE(engine.State().Playing);
  ASSERT_TRUE(engine.Pause());
  EXPECT_EQ(engine.State().Position, from);
  const std::vector<int> first = leftSamples(output.takePlayed());
  EXPECT_EQ(onsets(first).size(), 1u) << "one click heard before the pause";

  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(output.waitPlayedAtLeast(output.playedBytes() + 4 * kRate * 5 / 4));
  EXPECT_GT(engine.State().Position, from) << "the song plays once the clicks are out";
  ASSERT_TRUE(engine.Stop());
  const std::vector<int> second = leftSamples(output.takePlayed());
  EXPECT_EQ(std::vector<int>(second.begin(), second.begin() + kRate / 4),
            std::vector<int>(first.begin(), first.begin() + kRate / 4))
      << "the count-in starts again with its accent";
  EXPECT_EQ(onsets(std::vector<int>(second.begin(), second.begin() + kRate)).size(), 2u);
}

// With the count-in on every pass, each pass of the loop is its clicks and then the whole
// loop: the loop's end plays out whole, the clicks come, then the loop's start, at any
// speed. Each pass is then exactly Export Loop's file with the count-in in it.
TEST(EngineCountIn, BeforeEveryPassOfTheLoop) {
  for (const double speed : {1.0, 0.75}) {
    SCOPED_TRACE(speed);
    const SessionData session = makeNoiseSession(kRate, 3 * kRate, 2, 0.5);
    const std::int64_t start = kRate / 2, end = start + 2 * kRate / 3;
    const std::int64_t beat = beatFrames(240, speed, kRate);
    const std::int64_t pass = 2 * beat + renderedLength(end - start, {speed, 0}, kRate);
    FakeOutput output({.playLimitBytes = 4 * (3 * pass + kRate)});
    Engine engine(std::stop_token{}, output.factory());
    ASSERT_TRUE(engine.LoadSession(&session));
    ASSERT_TRUE(engine.SetSpeed(speed));
    ASSERT_TRUE(engine.SetLoop(start, end));
    ASSERT_TRUE(engine.SetLooping(true));
    ASSERT_TRUE(engine.SetSongTempo(240));
    ASSERT_TRUE(engine.SetCountIn({.On = true, .Beats = 2, .EveryPass = true, .InExport = true}));
    TempDir dir;
    const Bytes onePass = exportData(engine, dir, true);
    ASSERT_EQ(std::ssize(onePass), 4 * pass);
    ASSERT_TRUE(engine.Seek(start));
    ASSERT_TRUE(engine.Play());
    ASSERT_TRUE(output.waitStalled());
    const Bytes played = output.takePlayed();
    ASSERT_GE(std::ssize(played), 4 * 3 * pass);
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(std::equal(onePass.begin(), onePass.end(), played.begin() + k * 4 * pass))
          << "pass " << k;
    }
    const std::int64_t position = engine.State().Position;
    EXPECT_GE(position, start);
    EXPECT_LT(position, end);
  }
}

// A burst of a tone at the loop's first frames and silence elsewhere: each pass is heard
// as one burst, and the frames from one burst to the next are the pass's length.
SessionData burstSession(std::int64_t frames, std::int64_t burstAt) {
  return makeSession(kRate, frames, 1, [burstAt](int, std::int64_t frame, int) {
    const std::int64_t t = frame - burstAt;
    if (t < 0 || t >= kRate / 50) return 0.0;
    return 0.8 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(t) / kRate);
  });
}

struct TrainedCase {
  const char* name;
  TrainerSettings trainer;
  std::vector<double> speeds;  // of the passes heard
};

class TrainerPasses : public ::testing::TestWithParam<TrainedCase> {};

// Playing with the trainer on starts the loop at From and moves the speed by Step after
// every Every passes until To: each pass lasts the loop's frames at its speed.
TEST_P(TrainerPasses, EachPassLastsTheLoopAtItsSpeed) {
  const TrainedCase& c = GetParam();
  const std::int64_t start = kRate / 4, loop = kRate;
  const SessionData session = burstSession(2 * kRate, start);
  double heardFrames = 0;
  for (double speed : c.speeds) heardFrames += static_cast<double>(loop) / speed;
  FakeOutput output({.playLimitBytes = 4 * std::llround(heardFrames + 0.2 * kRate)});
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.SetLoop(start, start + loop));
  ASSERT_TRUE(engine.SetLooping(true));
  ASSERT_TRUE(engine.SetTrainer(c.trainer));
  ASSERT_TRUE(engine.Seek(start));
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(output.waitStalled());
  const std::vector<int> heard = leftSamples(output.takePlayed());
  const std::vector<std::int64_t> bursts = onsets(heard, 1000, kRate / 10);
  ASSERT_GE(bursts.size(), c.speeds.size()) << "passes heard";
  for (std::size_t k = 0; k + 1 < c.speeds.size(); ++k) {
    const double expected = static_cast<double>(loop) / c.speeds[k];
    // The stretcher places a sound within its window of where it was: some milliseconds.
    EXPECT_NEAR(static_cast<double>(bursts[k + 1] - bursts[k]), expected, 0.03 * expected)
        << "pass " << k << " at " << c.speeds[k];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TrainerPasses,
    ::testing::Values(TrainedCase{"UpEveryPass",
                                  {.On = true, .From = 80, .To = 100, .Step = 10, .Every = 1},
                                  {0.8, 0.9, 1.0, 1.0}},
                      TrainedCase{"DownEveryOtherPass",
                                  {.On = true, .From = 120, .To = 90, .Step = 15, .Every = 2},
                                  {1.2, 1.2, 1.05, 1.05, 0.9}},
                      TrainedCase{"FromTheSongsOwnSpeedUp",
                                  {.On = true, .From = 100, .To = 150, .Step = 25, .Every = 1},
                                  {1.0, 1.25, 1.5, 1.5}}),
    [](const auto& info) { return std::string(info.param.name); });

// The longest run of samples that stay within `level` of silence.
std::int64_t longestQuiet(const std::vector<int>& samples, int level) {
  std::int64_t longest = 0, run = 0;
  for (int s : samples) {
    run = std::abs(s) <= level ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// At each seam where the trainer moves the speed, the tone (a whole number of its periods
// in the loop) goes on without a gap and without a click.
TEST(EngineTrainer, SeamsWithoutAGapOrAClickAtEachChange) {
  const double hz = 441;
  const SessionData session = makeSession(kRate, 3 * kRate, 1, [hz](int, std::int64_t f, int) {
    return 0.4 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(f) / kRate);
  });
  const std::int64_t start = kRate / 2, end = start + kRate / 2;  // 220.5 ... 441 x 0.5 s
  FakeOutput output({.playLimitBytes = 4 * kRate * 3});
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.SetLoop(start, end));
  ASSERT_TRUE(engine.SetLooping(true));
  ASSERT_TRUE(engine.SetTrainer({.On = true, .From = 70, .To = 120, .Step = 25, .Every = 1}));
  ASSERT_TRUE(engine.Seek(start));
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(output.waitStalled());
  const std::vector<int> heard = leftSamples(output.takePlayed());
  // 0.7, 0.95, 1.2, 1.2 ...: at least three seams with two changes in three seconds.
  ASSERT_GE(std::ssize(heard), 3 * kRate);
  const double toneStep = 0.4 * masterGain * 32767 * 2 * std::numbers::pi * hz / kRate;
  EXPECT_LT(steepestStep(heard), 1.25 * toneStep);
  // A sine crosses zero, but never stays near it for more than a few samples.
  EXPECT_LT(longestQuiet(heard, 100), 8);
  EXPECT_EQ(engine.Tempo().Speed, 1.2);
}

// The speed the trainer moves to is published once its seam is heard, not when it is
// mixed ahead of the output: the Speed slider shows the speed being heard.
TEST(EngineTrainer, PublishedSpeedChangesWhenTheSeamIsHeard) {
  const std::int64_t start = kRate / 4, loop = kRate / 2;
  const SessionData session = makeNoiseSession(kRate, 2 * kRate, 1, 0.3);
  FakeOutput output({.pace = FakePace::Clock});
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.SetLoop(start, start + loop));
  ASSERT_TRUE(engine.SetLooping(true));
  ASSERT_TRUE(engine.SetTrainer({.On = true, .From = 80, .To = 100, .Step = 10, .Every = 1}));
  ASSERT_TRUE(engine.Seek(start));
  ASSERT_TRUE(engine.Play());
  const std::uint64_t moves = engine.TrainerMoves();
  // The first seam is heard after the loop's frames at 0.8.
  const std::int64_t seamBytes = 4 * std::llround(static_cast<double>(loop) / 0.8);
  std::int64_t lastBefore = 0, firstAfter = -1;
  ASSERT_TRUE(eventually(
      [&] {
        const std::int64_t heard = output.playedBytes();
        if (engine.Tempo().Speed == 0.8) {
          lastBefore = heard;
          return false;
        }
        firstAfter = heard;
        return true;
      },
      std::chrono::seconds(5)));
  ASSERT_TRUE(engine.Stop());
  EXPECT_EQ(engine.TrainerMoves(), moves + 1);
  // Within the stretcher's block and the fake player's period of the seam.
  const std::int64_t slack = 4 * (TempoStage::kBlockFrames + 2048);
  EXPECT_LE(lastBefore, seamBytes + slack);
  EXPECT_GE(firstAfter, seamBytes - slack);
}

// A pause keeps the run (Play goes on at the speed reached), a stop ends it (Play starts
// again at From), new settings start the run over, the trainer switched off keeps the
// speed reached, and the trainer does nothing while there is no loop.
TEST(EngineTrainer, RunKeptByAPauseAndEndedByAStop) {
  const std::int64_t start = kRate / 4, loop = kRate / 5;
  const SessionData session = makeNoiseSession(kRate, 2 * kRate, 1, 0.3);
  FakeOutput output({.pace = FakePace::Clock});
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.SetTrainer({.On = true, .From = 50, .To = 200, .Step = 5, .Every = 1}));
  ASSERT_TRUE(engine.SetSpeed(0.9));
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(engine.Pause());
  EXPECT_EQ(engine.Tempo().Speed, 0.9) << "no loop, no trainer";

  ASSERT_TRUE(engine.SetLoop(start, start + loop));
  ASSERT_TRUE(engine.SetLooping(true));
  ASSERT_TRUE(engine.Seek(start));
  ASSERT_TRUE(engine.Play());
  EXPECT_EQ(engine.Tempo().Speed, 0.5);
  // Passes of 0.4, 0.36 and 0.33 s: three seams heard.
  ASSERT_TRUE(output.waitPlayedAtLeast(output.playedBytes() + 4 * kRate * 6 / 5));
  ASSERT_TRUE(engine.Pause());
  const double reached = engine.Tempo().Speed;
  EXPECT_GE(reached, 0.65);
  ASSERT_TRUE(engine.Play());
  EXPECT_EQ(engine.Tempo().Speed, reached) << "a pause keeps the run";
  ASSERT_TRUE(engine.Stop());
  ASSERT_TRUE(engine.Play());
  EXPECT_EQ(engine.Tempo().Speed, 0.5) << "a stop ended the run";
  ASSERT_TRUE(engine.SetSpeed(0.7));
  ASSERT_TRUE(engine.SetTrainer({.On = true, .From = 60, .To = 200, .Step = 5, .Every = 1}));
  EXPECT_EQ(engine.Tempo().Speed, 0.6) << "new settings start the run over";
  ASSERT_TRUE(engine.SetTrainer({.On = false, .From = 60, .To = 200, .Step = 5, .Every = 1}));
  EXPECT_EQ(engine.Tempo().Speed, 0.6) << "switched off, the speed stays";
  ASSERT_TRUE(engine.Stop());
}

// Out of range: refused with the range, nothing changes; a load keeps the settings, and
// the export snapshot carries them.
TEST(EnginePractice, RefusesValuesOutOfRangeAndKeepsItsOwnAcrossALoad) {
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  const PracticeSettings set{
      .SongTempo = 96,
      .CountIn = {.On = true, .Beats = 3, .EveryPass = true, .InExport = false},
      .Trainer = {.On = true, .From = 70, .To = 90, .Step = 5, .Every = 2}};
  ASSERT_TRUE(engine.SetPractice(set));
  const std::pair<support::Status, const char*> refused[] = {
      {engine.SetSongTempo(301), "tempo must be from 30 to 300 bpm"},
      {engine.SetCountIn({.On = true, .Beats = 0}),
       "count-in beats must be a whole number from 1 to 8"},
      {engine.SetTrainer({.On = true, .From = 80, .To = 20}),
       "trainer's to speed must be from 25 to 200 %"},
      {engine.SetPractice({.SongTempo = 20}), "tempo must be from 30 to 300 bpm"},
  };
  for (const auto& [status, message] : refused) {
    ASSERT_FALSE(status) << message;
    EXPECT_EQ(status.error().message(), message);
  }
  EXPECT_EQ(engine.Practice(), set);
  const SessionData session = makeNoiseSession(kRate, kRate, 1);
  ASSERT_TRUE(engine.LoadSession(&session));
  EXPECT_EQ(engine.Practice(), set);
  auto snapshot = engine.ExportSnapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->Practice, set);
}

}  // namespace
}  // namespace corvane::audioengine
