// The decoders against the one-sample conversion, value by value: every format, mono and
// stereo, every length up to a few dozen frames (the vector paths' groups and their
// tails), random bytes and the extreme values of each depth, at every alignment; and each
// format's peak against the peak of its decoded values.
#include "audioengine/wav/sample_decoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "audioengine/session/waveform_overview.h"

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

// A format's peak, found without decoding, against the peak of the decoded values: every
// format, mono and stereo, lengths around the vector path's groups, at every alignment,
// with the most negative value of the depth (whose magnitude is the largest) or, for
// floats, NaN, infinities, -0 and subnormals at random places.
TEST(SampleDecoding, PeakIsThePeakOfTheDecodedValues) {
  struct Case {
    std::uint16_t tag;
    int bits;
  };
  const Case cases[] = {
      {kFormatPCM, 8}, {kFormatPCM, 16}, {kFormatPCM, 24}, {kFormatPCM, 32}, {kFormatFloat, 32}};
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -0.0f, 1e-40f};
  std::uint32_t seed = 11;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (const Case c : cases) {
    for (const int channels : {1, 2}) {
      const SampleFormat* format = sampleFormat(c.tag, c.bits, channels);
      ASSERT_NE(format, nullptr);
      const int bytes = c.bits / 8;
      for (const std::size_t frames : {0, 1, 2, 3, 4, 5, 9, 10, 11, 17, 33, 1000}) {
        for (std::size_t offset = 0; offset < 4; ++offset) {
          for (int round = 0; round < 4; ++round) {
            const std::string where = std::to_string(c.tag) + "/" + std::to_string(c.bits) +
                                      " bits, " + std::to_string(channels) + " channels, " +
                                      std::to_string(frames) + " frames, offset " +
                                      std::to_string(offset) + " round " + std::to_string(round);
            std::vector<std::uint8_t> data(offset + frames * channels * bytes);
            for (std::size_t i = offset; i < data.size(); ++i) {
              data[i] = static_cast<std::uint8_t>(next() >> 24);
            }
            const std::size_t samples = frames * channels;
            std::uint8_t* body = data.data() + offset;
            if (samples > 0 && c.tag == kFormatFloat) {
              for (int k = 0; k < round; ++k) {
                const float value = specials[next() % std::size(specials)];
                std::memcpy(body + (next() % samples) * 4, &value, 4);
              }
              // Random bytes are mostly huge or tiny floats; some ordinary ones too.
              const float ordinary = static_cast<float>(next() % 1000) / 999.0f - 0.5f;
              std::memcpy(body + (next() % samples) * 4, &ordinary, 4);
            } else if (samples > 0 && round % 2 == 1) {
              // The most negative value: 0 at 8 bits (unsigned), else only the sign bit.
              std::uint8_t* sample = body + (next() % samples) * bytes;
              std::memset(sample, 0, bytes);
              if (c.bits > 8) sample[bytes - 1] = 0x80;
            }
            std::vector<double> decoded(2 * frames);
            format->decodeFrames(decoded.data(), body, frames);
            const double want = waveformPeak(decoded, {0, static_cast<std::int64_t>(frames)});
            EXPECT_EQ(format->peakFrames(body, frames), want) << where;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvane::audioengine
