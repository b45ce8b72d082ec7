/*
 * Exercises applyPatch, which rebuilds a new file from old bytes and a BSDIFF40 patch under a cap
 * on the new file's size, returning the bytes or an error whose message the tests compare exactly.
 * Patches come from bsdiffBytes for two real executables, or from buildPatch, which takes control
 * entries of difference length, extra length and seek, then the difference and extra blocks and
 * the new size.
 */
#include "mendrel/bspatch.h"

#include <gtest/gtest.h>

#include "fixtures/patch_builder.h"
#include "fixtures/release_tools.h"

namespace mendrel {
namespace {

using testing::buildPatch;
using testing::ControlEntry;

// A view into the string's own bytes, valid only while the string lives; each call meets this,
// since temporaries last until applyPatch returns.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string textOf(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

constexpr std::size_t kLimit = 1 << 20;

// EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print both executables.
TEST(Bspatch, RealPatchBetweenTwoExecutablesGivesTheSecondByteForByte) {
  const std::string one = testing::readFile(MENDREL_FIXTURE_ONE_PATH);
  const std::string two = testing::readFile(MENDREL_FIXTURE_TWO_PATH);
  ASSERT_NE(one, two);
  const std::string patch = testing::bsdiffBytes(one, two);
  auto result = applyPatch(bytesOf(one), bytesOf(patch), std::size_t{64} << 20);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(textOf(*result) == two);
}

TEST(Bspatch, OldBytesOutsideTheOldFileContributeNothing) {
  // The difference is added to old bytes only where the old position lies inside the
  // old file; a seek before its start leaves the difference bytes as they are.
  const std::string old = "\x01\x02\x03\x04";
  // The two entries use 2 + 4 difference bytes and 1 extra byte, and 2 + 1 + 4 is the new size of
  // 7.
  const std::string patch =
      buildPatch({{2, 1, -4}, {4, 0, 0}}, std::string("\x10\x10", 2) + "\x20\x20\x20\x20", "X", 7);
  auto result = applyPatch(bytesOf(old), bytesOf(patch), kLimit);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // Entry 1: new[0..2) = diff + old[0..2); extra "X"; oldPos 2 - 4 = -2.
  // Entry 2: positions -2, -1 fall outside, 0 and 1 add old[0] and old[1].
  EXPECT_EQ(textOf(*result), std::string("\x11\x12X\x20\x20\x21\x22", 7));
}

// A new size of 0 needs no control entry, while the same empty control block with a new size of 5
// fails below as ending early.
TEST(Bspatch, EmptyNewFile) {
  auto result = applyPatch(bytesOf("old"), bytesOf(buildPatch({}, "", "", 0)), kLimit);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->empty());
}

// good adds 3 zero difference bytes to the old file, and each variant changes one part of it.
// After the 8-byte magic come the control length at offset 8, the difference length at 16 and the
// new size, 32 bytes in all, so 31 bytes is too short.
TEST(Bspatch, HostilePatchesAreRefused) {
  const std::string good = buildPatch({{3, 0, 0}}, std::string(3, '\0'), "", 3);
  std::string badMagic = good;
  badMagic[7] = '1';
  std::string negativeControl = good;
  // Byte 15 is the top byte of the control-length field; 0x80 there is its sign bit, so the length
  // reads as negative.
  negativeControl[15] = static_cast<char>(0x80);
  std::string controlTooLong = good;
  controlTooLong.replace(8, 8, testing::offtout(1 << 20));
  std::string diffTooLong = good;
  diffTooLong.replace(16, 8, testing::offtout(static_cast<std::int64_t>(good.size())));
  std::string hugeLengths = good;
  // Two INT64_MAX lengths overflow when added, yet must still be refused like an ordinary
  // over-long block.
  hugeLengths.replace(8, 8, testing::offtout(INT64_MAX));
  hugeLengths.replace(16, 8, testing::offtout(INT64_MAX));

  // 100000 entries of {0, 0, 1} never produce a byte of the 5-byte file and hit the entry bound; a
  // second {1, 0, 0} after the single byte of a 1-byte file is left unused.
  const struct {
    const char* name;
    std::string patch;
    const char* message;
  } cases[] = {
      {"empty", "", "corrupt patch: shorter than its header"},
      {"short header", good.substr(0, 31), "corrupt patch: shorter than its header"},
      {"bad magic", badMagic, "corrupt patch: bad magic"},
      {"negative control length", negativeControl, "corrupt patch: negative length in header"},
      {"negative new size", buildPatch({}, "", "", -1), "corrupt patch: negative length in header"},
      {"control block past the end", controlTooLong,
       "corrupt patch: block lengths exceed the patch"},
      {"diff block past the end", diffTooLong, "corrupt patch: block lengths exceed the patch"},
      {"lengths that overflow", hugeLengths, "corrupt patch: block lengths exceed the patch"},
      {"new size over the limit", buildPatch({}, "", "", kLimit + 1),
       "patch: new file of 1048577 bytes exceeds the limit of 1048576 bytes"},
      {"no control entries", buildPatch({}, "", "", 5), "corrupt patch: control block ends early"},
      {"difference past the new file", buildPatch({{6, 0, 0}}, std::string(6, 'a'), "", 5),
       "corrupt patch: difference runs past the new file"},
      {"extra past the new file", buildPatch({{2, 4, 0}}, "ab", "cdef", 5),
       "corrupt patch: extra data runs past the new file"},
      {"negative difference", buildPatch({{-1, 0, 0}}, "", "", 5),
       "corrupt patch: negative length in control entry"},
      {"negative extra", buildPatch({{0, -3, 0}}, "", "", 5),
       "corrupt patch: negative length in control entry"},
      {"difference block too short", buildPatch({{5, 0, 0}}, "ab", "", 5),
       "corrupt patch: difference block ends early"},
      {"extra block too short", buildPatch({{0, 5, 0}}, "", "ab", 5),
       "corrupt patch: extra block ends early"},
      {"seek that overflows", buildPatch({{1, 0, INT64_MAX}, {1, 0, INT64_MAX}}, "ab", "", 2),
       "corrupt patch: seek out of range"},
      {"endless entries without progress",
       buildPatch(std::vector<ControlEntry>(100000, {0, 0, 1}), "", "", 5),
       "corrupt patch: too many control entries"},
      {"control block with unused entries", buildPatch({{1, 0, 0}, {1, 0, 0}}, "a", "", 1),
       "corrupt patch: control block holds more data than the patch uses"},
      {"blocks that are not bzip2",
       "BSDIFF40" + testing::offtout(4) + testing::offtout(4) + testing::offtout(5) +
           "xxxxyyyyzzzz",
       "corrupt patch: control block is not valid bzip2 data (error -5)"},
  };
  for (const auto& c : cases) {
    auto result = applyPatch(bytesOf("hello old file"), bytesOf(c.patch), kLimit);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
}

// About 400 prefixes: step is a 400th of the patch but at least 1, running from length 0 up to,
// but never including, the whole patch.
TEST(Bspatch, EveryTruncationOfARealPatchIsAnError) {
  const std::string one = testing::readFile(MENDREL_FIXTURE_ONE_PATH);
  const std::string two = testing::readFile(MENDREL_FIXTURE_TWO_PATH);
  const std::string patch = testing::bsdiffBytes(one, two);
  // A cut inside the last block's trailer still yields every byte of the new file; the
  // trailer's checksum must make it an error all the same.
  const std::size_t step = std::max<std::size_t>(1, patch.size() / 400);
  for (std::size_t length = 0; length < patch.size(); length += step) {
    auto result = applyPatch(bytesOf(one), bytesOf(patch.substr(0, length)), std::size_t{64} << 20);
    EXPECT_FALSE(result.has_value()) << "length " << length;
  }
}

}  // namespace
}  // namespace mendrel
