// The export of a part of the mix (the window's Export Loop): the file holds exactly those
// frames of the whole export, with the equalisers run from the song's start.
#include <gtest/gtest.h>

#include <cstring>
#include <stop_token>

#include "audioengine/engine.h"
#include "audioengine/mix_export.h"
#include "fixtures/fake_output.h"
#include "fixtures/wav_builder.h"

namespace corvane::audioengine {
namespace {

using testing::Bytes;
using testing::TempDir;

std::uint32_t field32(const Bytes& file, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, file.data() + at, 4);
  return value;
}

TEST(ExportRange, EqualsThoseFramesOfTheWholeExport) {
  testing::FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  const std::int64_t frames = 3 * 16384 + 777;  // batches of the two-thread render, and more
  const SessionData session = testing::makeNoiseSession(48000, frames, 3);
  ASSERT_TRUE(engine.LoadSession(&session));
  // Strong, low filters: their memory at a range's start is far from silent.
  ASSERT_TRUE(engine.SetLowShelf(0, 80, 12, 0.7));
  ASSERT_TRUE(engine.SetMidPeak(1, 300, -9, 2));
  ASSERT_TRUE(engine.SetGain(2, 0.5));
  auto snapshot = engine.ExportSnapshot();
  ASSERT_TRUE(snapshot);

  TempDir dir;
  ASSERT_TRUE(WriteMixWAV(dir.file("whole.wav"), 48000, frames, snapshot->Tracks));
  const Bytes whole = testing::readBytes(dir.file("whole.wav"));

  const FrameRange ranges[] = {
      {0, 4800},              // from the start
      {1000, 4800},           // inside the first block
      {2047, 2},              // across a block's seam
      {16000, 20000},         // across batches
      {frames - 4800, 4800},  // to the song's end
      {0, frames},            // all of it
  };
  for (const FrameRange& range : ranges) {
    SCOPED_TRACE(std::to_string(range.First) + " + " + std::to_string(range.Count));
    const std::string path = dir.file("part.wav");
    ASSERT_TRUE(WriteMixRangeWAV(path, 48000, frames, range, snapshot->Tracks));
    const Bytes part = testing::readBytes(path);
    ASSERT_EQ(part.size(), static_cast<std::size_t>(44 + 4 * range.Count));
    EXPECT_EQ(field32(part, 4), 36 + 4 * range.Count);
    EXPECT_EQ(field32(part, 40), 4 * range.Count);
    EXPECT_TRUE(std::equal(part.begin() + 44, part.end(), whole.begin() + 44 + 4 * range.First))
        << "the frames differ from the whole export's";
  }

  for (const FrameRange& outside : {FrameRange{-1, 100}, FrameRange{frames - 99, 100}}) {
    auto refused =
        WriteMixRangeWAV(dir.file("outside.wav"), 48000, frames, outside, snapshot->Tracks);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("outside the mix"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvane::audioengine
