// The count-in with real sound: stems loaded from files, the engine playing through the
// ALSA output into a sound server of the test's own, its monitor recorded, and the clicks
// and the song after them found in the recording.
#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <thread>

#include "audioengine/engine.h"
#include "audioengine/output/alsa_output.h"
#include "audioengine/session/session_loader.h"
#include "audioengine/mix_export.h"
#include "fixtures/sound_rig_helpers.h"
#include "fixtures/wav_builder.h"

namespace corvane::audioengine {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kRate = 44100;

// Where clicks begin in one channel of a recording: the first sample above `threshold`
// after at least `quiet` samples below it.
std::vector<std::int64_t> onsets(const std::vector<std::int16_t>& interleaved, std::int64_t from,
                                 std::int64_t to, int threshold = 300,
                                 std::int64_t quiet = kRate / 20) {
  std::vector<std::int64_t> found;
  std::int64_t still = quiet;
  for (std::int64_t f = from; f < to && 2 * f < std::ssize(interleaved); ++f) {
    if (std::abs(interleaved[static_cast<std::size_t>(2 * f)]) < threshold) {
      ++still;
      continue;
    }
    if (still >= quiet) found.push_back(f);
    still = 0;
  }
  return found;
}

// The engine's export of its current settings, with the count-in when it is in the export.
std::vector<std::int16_t> exported(Engine& engine, const std::string& path) {
  auto snapshot = engine.ExportSnapshot();
  EXPECT_TRUE(snapshot.has_value());
  if (!snapshot) return {};
  auto written = WriteMixWAV(path, snapshot->SampleRate, snapshot->Frames, snapshot->Tracks, {}, {},
                             snapshot->Tempo, exportedCountIn(*snapshot));
  EXPECT_TRUE(written.has_value()) << written.error().message();
  return soundrig::readExportedPcm(path);
}

// Played at 0.75 with four beats at 100 bpm: the sound server hears four clicks, a beat of
// 100 bpm at 0.75 apart (0.8 s), the first the loudest, while the position stays at the
// start; then the song from its first frame, exactly where the fourth beat ends, and
// everything heard is the export with the count-in in it, frame for frame.
TEST(EngineCountInSound, ClicksAtTheTempoTimesTheSpeedThenTheSongFromItsStart) {
  testing::TempDir dir;
  soundrig::PrivateSoundServer server;
  ASSERT_TRUE(server.start()) << "pulseaudio did not start";
  soundrig::ScopedEnv serverEnv("PULSE_SERVER", server.address());
  const std::int64_t frames = 3 * kRate;
  const std::vector<std::string> stems = {dir.file("drums.wav"), dir.file("bass.wav")};
  soundrig::writeNoiseStem(stems[0], kRate, frames, 1, 0.6);
  soundrig::writeNoiseStem(stems[1], kRate, frames, 2, 0.5);
  auto session = LoadSession(stems);
  ASSERT_TRUE(session.has_value()) << session.error().message();

  Engine engine(std::stop_token{}, alsaOutputFactory());
  ASSERT_TRUE(engine.LoadSession(&*session).has_value());
  ASSERT_TRUE(engine.SetSpeed(0.75).has_value());
  const soundrig::MixIndex song(exported(engine, dir.file("song.wav")));
  ASSERT_TRUE(engine.SetSongTempo(100).has_value());
  ASSERT_TRUE(engine.SetCountIn({.On = true, .Beats = 4, .InExport = true}).has_value());
  const std::vector<std::int16_t> withClicks = exported(engine, dir.file("counted.wav"));
  const soundrig::MixIndex counted(withClicks);
  const std::int64_t beat = beatFrames(100, 0.75, kRate);
  ASSERT_EQ(beat, 35280);
  ASSERT_EQ(counted.frames(), 4 * beat + song.frames());

  soundrig::MonitorRecorder recorder(soundrig::PrivateSoundServer::kSinkName, server.address());
  ASSERT_TRUE(recorder.start());
  ASSERT_TRUE(engine.Play().has_value());
  // The position stays at the start while the clicks sound (3.2 s).
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(engine.State().Position, 0) << "at " << 200 * (i + 1) << " ms";
  }
  ASSERT_TRUE(soundrig::eventually([&] { return !engine.State().Playing; }, 30s))
      << "playback never reached the end";
  std::this_thread::sleep_for(300ms);
  engine.Close();
  recorder.stop();
  const std::vector<std::int16_t> heard = recorder.samples();

  // Where the export's first frame was heard: from the accent click's frames, which occur
  // once in the export (the other clicks are all alike, and silence is anywhere).
  const std::vector<std::int64_t> indices = counted.decode(heard);
  std::int64_t start = -1;
  for (std::size_t r = 0; r < indices.size() && start < 0; ++r) {
    if (indices[r] >= 0) start = static_cast<std::int64_t>(r) - indices[r];
  }
  ASSERT_GE(start, 0) << "the count-in was not heard";
  std::int64_t heardOfExport = 0;
  for (std::size_t r = 0; r < indices.size(); ++r) {
    if (indices[r] < 0) continue;
    ++heardOfExport;
    ASSERT_EQ(indices[r], static_cast<std::int64_t>(r) - start)
        << "recorded frame " << r << " is not the export's";
  }
  EXPECT_GT(heardOfExport, song.frames() / 2);

  // The clicks, measured on their own: four, a beat apart, the accent loudest.
  const std::vector<std::int64_t> clicks = onsets(heard, start, start + 4 * beat);
  ASSERT_EQ(clicks.size(), 4u);
  for (std::size_t k = 1; k < clicks.size(); ++k) {
    EXPECT_NEAR(clicks[k] - clicks[k - 1], beat, k == 1 ? 8 : 0) << "beat " << k;
  }
  const auto peak = [&](std::int64_t from) {
    int p = 0;
    for (std::int64_t f = from; f < from + beat; ++f) {
      p = std::max(p, std::abs(static_cast<int>(heard[static_cast<std::size_t>(2 * f)])));
    }
    return p;
  };
  EXPECT_GT(peak(start), 1.5 * peak(start + beat));

  // Then the song, from its first frame, right at the end of the fourth beat.
  const std::vector<std::int64_t> songIndices = song.decode(heard);
  std::int64_t first = -1;
  for (std::size_t r = 0; r < songIndices.size() && first < 0; ++r) {
    if (songIndices[r] >= 0) first = static_cast<std::int64_t>(r);
  }
  ASSERT_GE(first, 0);
  EXPECT_EQ(songIndices[static_cast<std::size_t>(first)], 0);
  EXPECT_EQ(first, start + 4 * beat);
}

}  // namespace
}  // namespace corvane::audioengine
