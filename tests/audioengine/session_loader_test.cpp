#include "audioengine/session/session_loader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "audioengine/session/waveform_overview.h"
#include "fixtures/wav_builder.h"

namespace corvane::audioengine {
namespace {

using testing::pcmWav;
using testing::TempDir;

// A 16-bit stereo stem of `frames` frames whose samples count up from `base`.
void writeStem(const std::string& path, std::uint32_t rate, int frames, int base = 0) {
  std::vector<std::int64_t> samples;
  for (int i = 0; i < 2 * frames; ++i) samples.push_back(base + i);
  testing::writeBytes(path, pcmWav(2, rate, 16, samples));
}

TEST(LoadSession, NumbersStemsInPathOrder) {
  TempDir dir;
  const std::vector<std::string> paths = {dir.file("Drums.wav"), dir.file("Bass.wav"),
                                          dir.file("Vocals.take2.wav")};
  for (std::size_t i = 0; i < paths.size(); ++i) writeStem(paths[i], 44100, 10, 100 * i);
  auto session = LoadSession(paths);
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->SampleRate, 44100);
  EXPECT_EQ(session->Frames, 10);
  ASSERT_EQ(session->Tracks.size(), 3u);
  const std::vector<std::string> names = {"Drums", "Bass", "Vocals.take2"};
  for (std::size_t i = 0; i < 3; ++i) {
    const StemData& stem = session->Tracks[i];
    EXPECT_EQ(stem.ID, static_cast<std::int64_t>(i));
    EXPECT_EQ(stem.Name, names[i]);
    EXPECT_EQ(stem.Path, paths[i]);
    EXPECT_EQ(stem.Samples->decoded()[0], 100.0 * i * 0x1p-15);
    EXPECT_EQ(stem.Waveform.size(), 256u);
  }
}

TEST(LoadSession, ReportsTheFirstFailureInPathOrder) {
  struct Case {
    const char* name;
    std::uint32_t secondRate;
    int secondFrames;
    bool secondBroken;
    std::string want;  // "%s" stands for the second path, "%t" for the third
    bool thirdRead = false;
  };
  const std::vector<Case> cases = {
      {"sample rate", 48000, 10, false, "Second has sample rate 48000, expected 44100"},
      {"one frame short", 44100, 9, false, "Second has 9 frames, expected 10"},
      {"rate wins over length", 48000, 9, false, "Second has sample rate 48000, expected 44100"},
      {"reader message unchanged", 44100, 10, true, "%s is not a RIFF/WAVE file"},
      // The control: with nothing wrong before it, the pipe is read (and is empty).
      {"third read when the first two pass", 44100, 10, false, "%t is too small to be a wav file",
       true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string second = dir.file("Second.wav");
    writeStem(dir.file("First.wav"), 44100, 10);
    if (c.secondBroken) {
      testing::writeBytes(second, testing::Bytes(64, 'x'));
    } else {
      writeStem(second, c.secondRate, c.secondFrames);
    }
    // The third path is a pipe with a writer waiting for it: if the loader opened it, the
    // writer would get through its open.
    const std::string third = dir.file("Third.wav");
    ASSERT_EQ(::mkfifo(third.c_str(), 0600), 0);
    std::atomic<bool> thirdOpened = false;
    std::thread writer([&] {
      const int fd = ::open(third.c_str(), O_WRONLY);
      thirdOpened = true;
      if (fd >= 0) ::close(fd);
    });

    auto session = LoadSession({dir.file("First.wav"), second, third});
    const bool opened = thirdOpened;
    // Let the writer through, then look at the result.
    const int release = ::open(third.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (release >= 0) ::close(release);

    ASSERT_FALSE(session) << c.name;
    std::string want = c.want;
    if (auto at = want.find("%s"); at != std::string::npos) want.replace(at, 2, second);
    if (auto at = want.find("%t"); at != std::string::npos) want.replace(at, 2, third);
    EXPECT_EQ(session.error().message(), want) << c.name;
    EXPECT_EQ(opened, c.thirdRead) << c.name;
  }
}

TEST(LoadSession, EmptyListIsRefused) {
  auto session = LoadSession({});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(), "no stems selected");
}

TEST(BuildWaveform, SlicesAndPeaks) {
  auto stereo = [](int frames, auto value) {
    std::vector<double> samples;
    for (int i = 0; i < frames; ++i) {
      samples.push_back(value(i, 0));
      samples.push_back(value(i, 1));
    }
    return samples;
  };

  // One frame: every point is the larger absolute value of its two samples.
  EXPECT_EQ(buildWaveform(std::vector<double>{0.25, -0.75}, 256), std::vector<double>(256, 0.75));

  // 256 frames: one point per frame.
  auto perFrame = stereo(256, [](int i, int ch) { return ch == 0 ? -i / 1000.0 : i / 2000.0; });
  auto points = buildWaveform(perFrame, 256);
  ASSERT_EQ(points.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(points[i], i / 1000.0) << i;

  // 1000 frames: point 0 covers frames 0 to 2, point 255 frames 996 to 999.
  auto thousand = stereo(1000, [](int i, int ch) { return ch == 1 ? (i + 1) / 1000.0 : 0.0; });
  points = buildWaveform(thousand, 256);
  EXPECT_EQ(points[0], 3 / 1000.0);
  EXPECT_EQ(points[1], 7 / 1000.0);  // frames 3 to 6
  EXPECT_EQ(points[255], 1.0);
  auto single = stereo(1000, [](int i, int ch) { return i == 996 && ch == 1 ? -0.5 : 0.0; });
  points = buildWaveform(single, 256);
  EXPECT_EQ(points[255], 0.5);  // a silent left channel and a right one that peaks there
  EXPECT_EQ(points[254], 0.0);

  // No frames: zeros; no points: nothing.
  EXPECT_EQ(buildWaveform({}, 256), std::vector<double>(256, 0.0));
  EXPECT_TRUE(buildWaveform(thousand, 0).empty());
  EXPECT_TRUE(buildWaveform(thousand, -3).empty());

  // Fewer frames than points: neighbouring points repeat a frame.
  points = buildWaveform(stereo(3, [](int i, int) { return double(i); }), 6);
  EXPECT_EQ(points, (std::vector<double>{0, 0, 1, 1, 2, 2}));

  // NaN is never a peak, infinity is.
  const double inf = std::numeric_limits<double>::infinity();
  points = buildWaveform(std::vector<double>{std::nan(""), 0.1, 0.2, -inf}, 2);
  EXPECT_EQ(points, (std::vector<double>{0.1, inf}));
}

}  // namespace
}  // namespace corvane::audioengine
