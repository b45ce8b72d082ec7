// The decoders against the one-sample conversion, value by value: every format, mono and
// stereo, every length up to a few dozen frames (the vector paths' groups and their
// tails), random bytes and the extreme values of each depth, at every alignment.
#include "audioengine/sample_decoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace corvane::audioengine {
namespace {

TEST(SampleDecoding, EveryValueIsTheOneSampleConversion) {
  std::uint32_t seed = 3;
  for (const int bits : {8, 16, 24, 32}) {
    for (const int channels : {1, 2}) {
      const int bytes = bits / 8;
      for (std::size_t frames = 0; frames <= 40; ++frames) {
        for (std::size_t offset = 0; offset < 4; ++offset) {
          std::vector<std::uint8_t> data(offset + frames * channels * bytes);
          for (std::size_t i = offset; i < data.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            data[i] = static_cast<std::uint8_t>(seed >> 24);
          }
          // The extremes of the depth in the first two samples, where there is room.
          if (frames * channels >= 2) {
            std::memset(data.data() + offset, 0xFF, bytes);
            data[offset + bytes - 1] = bits == 8 ? 0xFF : 0x7F;
            std::memset(data.data() + offset + bytes, 0, bytes);
            if (bits > 8) data[offset + 2 * bytes - 1] = 0x80;
          }
          const std::span<const std::uint8_t> body(data.data() + offset, data.size() - offset);
          std::vector<double> got(2 * frames + 2, 42.0);
          ASSERT_TRUE(decodePCM(std::span(got).first(2 * frames), body, channels, bits));
          for (std::size_t f = 0; f < frames; ++f) {
            for (int side = 0; side < 2; ++side) {
              const std::size_t sample = f * channels + (channels == 2 ? side : 0);
              const double want = decodePCMSample(body.subspan(sample * bytes), bits);
              ASSERT_EQ(got[2 * f + side], want)
                  << bits << " bits, " << channels << " channels, " << frames << " frames, frame "
                  << f << " side " << side;
            }
          }
          EXPECT_EQ(got[2 * frames], 42.0);  // nothing past the frames
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvane::audioengine
