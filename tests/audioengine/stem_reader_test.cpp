#include "audioengine/session/stem_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "audioengine/session/session_loader.h"
#include "audioengine/session/waveform_overview.h"
#include "fixtures/bad_wav_files.h"
#include "fixtures/wav_builder.h"

namespace corvane::audioengine {
namespace {

using testing::Bytes;
using testing::fmtBody;
using testing::putFloat32;
using testing::putLE;
using testing::stereo16Data;
using testing::TempDir;
using testing::WavBuilder;

WavBuilder goodStereo16() {
  return WavBuilder().fmt(1, 2, 44100, 16).data(stereo16Data());
}

// Every refusal of the reader, in the order of its checks, and the cases where an earlier
// check must win over a later one.
TEST(WavReader, RefusesBadFilesWithTheirMessage) {
  TempDir dir;
  for (const auto& c : testing::badWavFiles()) {
    const std::string path = dir.file("case.wav");
    testing::writeBytes(path, c.file);
    auto stem = loadStem(path, 0);
    ASSERT_FALSE(stem) << c.name;
    EXPECT_EQ(stem.error().message(), testing::withPath(c.message, path)) << c.name;
  }
}

TEST(WavReader, UnreadableFileNamesThePathAndTheCause) {
  TempDir dir;
  auto missing = loadStem(dir.file("nope.wav"), 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "read " + dir.file("nope.wav") + ": no such file or directory");
  ASSERT_NE(missing.error().cause(), nullptr);

  auto directory = loadStem(dir.path(), 0);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "read " + dir.path() + ": is a directory");
}

TEST(WavReader, WalksChunksInAnyOrderWithPadBytes) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const std::vector<Case> cases = {
      {"data before fmt", WavBuilder().data(stereo16Data()).fmt(1, 2, 44100, 16).bytes()},
      {"odd LIST with its pad byte",
       WavBuilder().fmt(1, 2, 44100, 16).chunk("LIST", Bytes(7, 'x')).data(stereo16Data()).bytes()},
      {"fmt with an extension",
       WavBuilder().chunk("fmt ", fmtBody(1, 2, 44100, 4, 16, 2)).data(stereo16Data()).bytes()},
      {"a later fmt replaces an earlier one",
       WavBuilder().fmt(3, 1, 8000, 32).fmt(1, 2, 44100, 16).data(stereo16Data()).bytes()},
      {"a later data replaces an earlier one",
       WavBuilder().fmt(1, 2, 44100, 16).data(Bytes(40, 0)).data(stereo16Data()).bytes()},
      {"a tail of 7 bytes is ignored", goodStereo16().raw(Bytes(7, 0xAB)).bytes()},
  };
  TempDir dir;
  for (const auto& c : cases) {
    testing::writeBytes(dir.file("x.wav"), c.file);
    auto stem = loadStem(dir.file("x.wav"), 7);
    ASSERT_TRUE(stem) << c.name << ": " << stem.error().message();
    EXPECT_EQ(stem->ID, 7) << c.name;
    EXPECT_EQ(stem->SampleRate, 44100) << c.name;
    ASSERT_EQ(stem->Frames, 4) << c.name;
    const std::vector<double> want = {0,  1 * 0x1p-15,   -1 * 0x1p-15,  32767 * 0x1p-15,
                                      -1, 100 * 0x1p-15, 200 * 0x1p-15, -300 * 0x1p-15};
    EXPECT_EQ(stem->Samples->decoded(), want) << c.name;
  }
}

// A file without a size of its own (a pipe) is read to its end, however long.
TEST(WavReader, ReadsAPipeToItsEnd) {
  Bytes data;
  for (int i = 0; i < 100000; ++i) putLE(data, static_cast<std::uint16_t>(i * 7), 2);
  const Bytes file = WavBuilder().fmt(1, 1, 22050, 16).data(data).bytes();
  TempDir dir;
  const std::string pipe = dir.file("pipe.wav");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::thread writer([&] { testing::writeBytes(pipe, file); });
  auto stem = loadStem(pipe, 0);
  writer.join();
  ASSERT_TRUE(stem) << stem.error().message();
  ASSERT_EQ(stem->Frames, 100000);
  EXPECT_EQ(stem->Samples->decoded()[2 * 99999], static_cast<std::int16_t>(99999 * 7) * 0x1p-15);
}

// A device that never ends is refused as soon as its first bytes show it is no WAV file,
// with the message the whole of it would get.
TEST(WavReader, EndlessDeviceIsRefusedByItsFirstBytes) {
  for (const std::string device : {"/dev/zero", "/dev/urandom"}) {
    auto stem = loadStem(device, 0);
    ASSERT_FALSE(stem) << device;
    EXPECT_EQ(stem.error().message(), device + " is not a RIFF/WAVE file");
  }
}

// A file without a size of its own is read up to the reader's limit and no further.
TEST(WavReader, UnsizedFileLongerThanTheLimitIsRefused) {
  Bytes data(1000 - 44, 0);
  const Bytes atLimit = WavBuilder().fmt(1, 2, 44100, 16).data(data).bytes();
  ASSERT_EQ(atLimit.size(), 1000u);
  Bytes overLimit = atLimit;
  overLimit.push_back(0);  // a trailing byte, which a file of any size may carry
  struct Case {
    const char* name;
    const Bytes& file;
    bool loads;
  };
  for (const Case& c : {Case{"at the limit", atLimit, true}, Case{"past it", overLimit, false}}) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Small enough for the pipe's own buffer, so it is all written before the read.
    ASSERT_EQ(::write(ends[1], c.file.data(), c.file.size()), static_cast<ssize_t>(c.file.size()));
    ::close(ends[1]);
    const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    StemReader reader(1000);
    auto stem = reader.read(path, 0);
    ::close(ends[0]);
    if (c.loads) {
      ASSERT_TRUE(stem) << c.name << ": " << stem.error().message();
      EXPECT_EQ(stem->Frames, 239) << c.name;
    } else {
      ASSERT_FALSE(stem) << c.name;
      EXPECT_EQ(stem.error().message(), path + " is too large to be a wav file") << c.name;
    }
  }
}

TEST(WavReader, EmptyDataLoadsAsZeroFrames) {
  TempDir dir;
  testing::writeBytes(dir.file("empty.wav"), WavBuilder().fmt(1, 2, 44100, 16).data({}).bytes());
  ASSERT_EQ(testing::readBytes(dir.file("empty.wav")).size(), 44u);
  auto stem = loadStem(dir.file("empty.wav"), 0);
  ASSERT_TRUE(stem) << stem.error().message();
  EXPECT_EQ(stem->Frames, 0);
  EXPECT_TRUE(stem->Samples->frames() == 0);
  EXPECT_EQ(stem->Waveform, std::vector<double>(256, 0.0));
}

TEST(WavReader, DecodesEdgeValuesOfEveryFormat) {
  struct Case {
    const char* name;
    std::uint16_t tag, channels, bits;
    Bytes data;
    std::vector<double> want;  // interleaved stereo
  };
  auto bytes = [](std::initializer_list<int> list) {
    Bytes out;
    for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
    return out;
  };
  Bytes floats;
  for (float f : {1.5f, -0.25f, std::numeric_limits<float>::infinity(), 3.0e38f})
    putFloat32(floats, f);
  Bytes monoFloat;
  putFloat32(monoFloat, 0.1f);
  const std::vector<Case> cases = {
      {"8-bit", 1, 2, 8, bytes({128, 0, 255, 1}), {0.0, -1.0, 127.0 / 128, -127.0 / 128}},
      {"8-bit mono", 1, 1, 8, bytes({0, 255}), {-1.0, -1.0, 127.0 / 128, 127.0 / 128}},
      {"16-bit", 1, 2, 16, bytes({0x00, 0x80, 0xFF, 0x7F}), {-1.0, 32767.0 / 32768}},
      {"24-bit", 1, 2, 24, bytes({0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80}), {8388607 * 0x1p-23, -1.0}},
      {"24-bit small negatives",
       1,
       2,
       24,
       bytes({0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF}),
       {-0x1p-23, -256 * 0x1p-23}},
      {"24-bit mono", 1, 1, 24, bytes({0x01, 0x00, 0x00}), {0x1p-23, 0x1p-23}},
      {"32-bit",
       1,
       2,
       32,
       bytes({0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F}),
       {-1.0, 2147483647 * 0x1p-31}},
      {"float passes through unclamped",
       3,
       2,
       32,
       floats,
       {1.5, -0.25, std::numeric_limits<double>::infinity(), double(3.0e38f)}},
      {"float mono widened exactly", 3, 1, 32, monoFloat, {double(0.1f), double(0.1f)}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    testing::writeBytes(dir.file("v.wav"),
                        WavBuilder().fmt(c.tag, c.channels, 8000, c.bits).data(c.data).bytes());
    auto stem = loadStem(dir.file("v.wav"), 0);
    ASSERT_TRUE(stem) << c.name << ": " << stem.error().message();
    EXPECT_EQ(stem->Samples->decoded(), c.want) << c.name;
    EXPECT_EQ(stem->Frames, static_cast<std::int64_t>(c.want.size() / 2)) << c.name;
  }
}

TEST(WavReader, FloatNaNPassesThroughAndIsNeverAPeak) {
  Bytes data;
  putFloat32(data, std::numeric_limits<float>::quiet_NaN());
  putFloat32(data, 0.5f);
  TempDir dir;
  testing::writeBytes(dir.file("nan.wav"), WavBuilder().fmt(3, 2, 8000, 32).data(data).bytes());
  auto stem = loadStem(dir.file("nan.wav"), 0);
  ASSERT_TRUE(stem);
  EXPECT_TRUE(std::isnan(stem->Samples->decoded()[0]));
  EXPECT_EQ(stem->Waveform, std::vector<double>(256, 0.5));
}

TEST(WavReader, DecodersNeverWritePastTheirDestination) {
  // Three stereo 16-bit frames into room for one: the guard values around it survive.
  std::vector<double> buffer(6, 42.0);
  const Bytes data(12, 0x11);
  ASSERT_TRUE(decodePCM(std::span(buffer).subspan(2, 2), data, 2, 16));
  EXPECT_EQ(buffer[0], 42.0);
  EXPECT_EQ(buffer[1], 42.0);
  EXPECT_EQ(buffer[2], 0x1111 * 0x1p-15);
  EXPECT_EQ(buffer[4], 42.0);
  ASSERT_TRUE(decodeFloat32(std::span(buffer).subspan(2, 2), Bytes(24, 0), 1));
  EXPECT_EQ(buffer[4], 42.0);

  auto bad = decodePCM(buffer, data, 2, 20);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unsupported pcm bit depth 20");
  auto badFloat = decodeFloat32(buffer, Bytes(12, 0), 2);
  ASSERT_FALSE(badFloat);
  EXPECT_EQ(badFloat.error().message(), "invalid float pcm data length");
  // A partial frame at the end of integer data is ignored.
  std::vector<double> one(2, 42.0);
  ASSERT_TRUE(decodePCM(one, Bytes{0x00, 0x40, 0x00}, 1, 16));
  EXPECT_EQ(one, (std::vector<double>{0.5, 0.5}));
}

TEST(WavReader, DecodePCMSampleScalesEachDepth) {
  const Bytes bytes = {0x00, 0x00, 0x00, 0x40};
  EXPECT_EQ(decodePCMSample(bytes, 8), -1.0);
  EXPECT_EQ(decodePCMSample(std::span(bytes).subspan(2), 16), 0x4000 * 0x1p-15);
  EXPECT_EQ(decodePCMSample(std::span(bytes).subspan(1), 24), 0x400000 * 0x1p-23);
  EXPECT_EQ(decodePCMSample(bytes, 32), 0.5);
}

TEST(WavReader, NameIsTheBaseNameWithoutItsExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b/Bass.wav", "Bass"},
      {"Drum.Loop.WAV", "Drum.Loop"},
      {"/x/Vocals.take2.wav", "Vocals.take2"},
      {"/x/noext", "noext"},
      {"/dir.d/noext", "noext"},
      {"rel/dir/a.b.c", "a.b"},
      {"/x/.hidden", ""},
      {"/x/trailing.", "trailing"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(stemName(path), name) << path;

  TempDir dir;
  testing::writeBytes(dir.file("Drum.Loop.WAV"), goodStereo16().bytes());
  auto stem = loadStem(dir.file("Drum.Loop.WAV"), 3);
  ASSERT_TRUE(stem);
  EXPECT_EQ(stem->Name, "Drum.Loop");
  EXPECT_EQ(stem->Path, dir.file("Drum.Loop.WAV"));
}

// Long enough that a second thread faults in the sample array while it is decoded, and
// with overview slices of many frames: the result must be what one plain pass gives.
TEST(WavReader, LongFileDecodesLikeOnePass) {
  const int frames = 300007;
  Bytes data;
  std::uint32_t x = 12345;
  for (int i = 0; i < frames * 2; ++i) {
    x = x * 1664525u + 1013904223u;
    putLE(data, x >> 8, 3);
  }
  TempDir dir;
  testing::writeBytes(dir.file("long.wav"), WavBuilder().fmt(1, 2, 48000, 24).data(data).bytes());
  auto stem = loadStem(dir.file("long.wav"), 0);
  ASSERT_TRUE(stem) << stem.error().message();
  std::vector<double> want(2 * frames);
  ASSERT_TRUE(decodePCM(want, data, 2, 24));
  EXPECT_TRUE(stem->Samples->decoded() == want);
  EXPECT_EQ(stem->Waveform, buildWaveform(want, 256));
}

// Only the checks of the whole file count, not what a long file's first chunks promise:
// files whose later chunks change the length, or that fail a check after the first
// bytes, load or fail exactly as they would otherwise, and the same reader goes on to the
// next file unharmed.
TEST(WavReader, LongFilesWhoseFirstBytesPromiseOtherwise) {
  auto noise16 = [](int values, std::uint32_t seed) {
    Bytes data;
    for (int i = 0; i < values; ++i) {
      seed = seed * 1664525u + 1013904223u;
      putLE(data, seed >> 16, 2);
    }
    return data;
  };
  const Bytes first = noise16(2 * 300000, 1), second = noise16(2 * 280000, 2);
  struct Case {
    const char* name;
    Bytes file;
    int channels;
    const Bytes* decoded;  // null: refused
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a later data replaces a long first one",
       WavBuilder().fmt(1, 2, 48000, 16).data(first).data(second).bytes(), 2, &second, ""},
      {"a later fmt makes it mono",
       WavBuilder().fmt(1, 2, 48000, 16).data(first).fmt(1, 1, 48000, 16).bytes(), 1, &first, ""},
      {"a truncated trailing chunk",
       WavBuilder().fmt(1, 2, 48000, 16).data(first).chunk("LIST", Bytes(8, 0), 100).bytes(), 2,
       nullptr, " has a truncated LIST chunk"},
  };
  TempDir dir;
  const Bytes good = WavBuilder().fmt(1, 2, 48000, 16).data(second).bytes();
  testing::writeBytes(dir.file("good.wav"), good);
  std::vector<double> wantGood(second.size() / 2);
  ASSERT_TRUE(decodePCM(wantGood, second, 2, 16));
  for (const Case& c : cases) {
    testing::writeBytes(dir.file("x.wav"), c.file);
    StemReader reader;
    auto stem = reader.read(dir.file("x.wav"), 0);
    if (c.decoded == nullptr) {
      ASSERT_FALSE(stem) << c.name;
      EXPECT_EQ(stem.error().message(), dir.file("x.wav") + c.message) << c.name;
    } else {
      ASSERT_TRUE(stem) << c.name << ": " << stem.error().message();
      const std::size_t frames = c.decoded->size() / (2 * c.channels);
      std::vector<double> want(2 * frames);
      ASSERT_TRUE(decodePCM(want, *c.decoded, c.channels, 16));
      EXPECT_EQ(stem->Frames, static_cast<std::int64_t>(frames)) << c.name;
      EXPECT_TRUE(stem->Samples->decoded() == want) << c.name;
      // Held as the file stores it: 2 bytes per sample of each channel.
      EXPECT_EQ(stem->Samples->bytes().size(), 2 * frames * c.channels) << c.name;
      EXPECT_EQ(stem->Waveform, buildWaveform(want, 256)) << c.name;
    }
    auto next = reader.read(dir.file("good.wav"), 1);
    ASSERT_TRUE(next) << c.name << ": " << next.error().message();
    EXPECT_TRUE(next->Samples->decoded() == wantGood) << c.name;
  }
}

// sox is an independent encoder: its files must decode exactly to its own conversion of
// the same file to 64-bit float (integer formats), or to the stored floats (float files,
// which sox itself would pass through 32-bit integers).
TEST(WavReader, DecodesSoxFilesLikeSox) {
  struct Case {
    int bits;
    const char* encoding;
    int channels;
  };
  const std::vector<Case> cases = {
      {8, "unsigned-integer", 1}, {8, "unsigned-integer", 2}, {16, "signed-integer", 1},
      {16, "signed-integer", 2},  {24, "signed-integer", 1},  {24, "signed-integer", 2},
      {32, "signed-integer", 1},  {32, "signed-integer", 2},  {32, "floating-point", 1},
      {32, "floating-point", 2},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.bits) + c.encoding + std::to_string(c.channels);
    const std::string wav = dir.file(name + ".wav");
    const std::string raw = dir.file(name + ".f64");
    // Noise plus a sine that clips reach both ends of the range and every bit.
    const std::string make = "sox -D -n -r 48000 -c " + std::to_string(c.channels) + " -b " +
                             std::to_string(c.bits) + " -e " + c.encoding + " -t wavpcm '" + wav +
                             "' synth 0.2 whitenoise synth 0.2 sine amod 50 gain 2 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    auto stem = loadStem(wav, 0);
    ASSERT_TRUE(stem) << name << ": " << stem.error().message();
    const auto frames = static_cast<std::size_t>(stem->Frames);
    ASSERT_GT(frames, 9000u) << name;
    std::vector<double> want;
    const bool isFloat = std::string(c.encoding) == "floating-point";
    if (!isFloat) {
      const std::string convert = "sox '" + wav + "' -t f64 '" + raw + "'";
      ASSERT_EQ(std::system(convert.c_str()), 0) << convert;
      const Bytes bytes = testing::readBytes(raw);
      want.resize(bytes.size() / 8);
      std::memcpy(want.data(), bytes.data(), want.size() * 8);
    } else {
      // sox writes the data chunk last: the stored floats are the file's last bytes.
      const Bytes bytes = testing::readBytes(wav);
      const std::size_t count = frames * c.channels;
      ASSERT_GE(bytes.size(), count * 4);
      for (std::size_t i = 0; i < count; ++i) {
        float f;
        std::memcpy(&f, bytes.data() + bytes.size() - count * 4 + i * 4, 4);
        want.push_back(f);
      }
    }
    ASSERT_EQ(want.size(), frames * c.channels) << name;
    const std::vector<double> decoded = stem->Samples->decoded();
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      const double left = want[i * c.channels];
      const double right = want[i * c.channels + (c.channels - 1)];
      if (decoded[2 * i] != left || decoded[2 * i + 1] != right) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u) << name;
    EXPECT_EQ(stem->Waveform, buildWaveform(decoded, 256)) << name;
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORVANE_SANITIZED 1
#endif
#endif

// Files too large for the memory at hand: an error naming the file, never a crash. The
// address space of a child process is capped so that the allocations fail for real.
TEST(WavReaderDeathTest, TooLargeForMemoryIsAnError) {
#ifdef CORVANE_SANITIZED
  GTEST_SKIP() << "sanitizers reserve address space that a cap would break";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  // 64 MB of 8-bit mono (1 GB once decoded) is held as the file stores it and loads under
  // the cap; the 400 MB of another file cannot be held at all.
  auto sparse = [&](const std::string& path, std::uint32_t dataBytes) {
    Bytes header = WavBuilder().fmt(1, 1, 8000, 8).bytes();
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    putLE(header, dataBytes, 4);
    header[4] = 0;  // the RIFF size is ignored
    testing::writeBytes(path, header);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(header.size() + dataBytes)), 0);
  };
  const std::string fits = dir.file("fits.wav");
  const std::string tooBig = dir.file("big.wav");
  sparse(fits, 64u << 20);
  sparse(tooBig, 400u << 20);
  auto capped = [](const std::string& path) {
    std::ifstream status("/proc/self/status");
    long vmKB = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmSize:", 0) == 0) vmKB = std::stol(line.substr(7));
    }
    const rlimit limit{static_cast<rlim_t>(vmKB + 200 * 1024) * 1024, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &limit);
    auto stem = loadStem(path, 0);
    std::fprintf(stderr, "%s\n", stem ? "loaded" : stem.error().message().c_str());
    std::exit(stem ? 0 : 3);
  };
  EXPECT_EXIT(capped(fits), ::testing::ExitedWithCode(0), "loaded");
  EXPECT_EXIT(capped(tooBig), ::testing::ExitedWithCode(3),
              "big.wav is too large to load \\(419430400 frames\\): cannot allocate memory");
#endif
}

}  // namespace
}  // namespace corvane::audioengine
