/*
 * Tests verifySha, which matches content only against its exact whole digest, and decodeBase64,
 * which reads standard padded base64 and gives no value for malformed text.
 */
#include "mendrel/digest.h"

#include <gtest/gtest.h>

#include "mendrel/release_info.h"

namespace mendrel {
namespace {

// A prefix of the content, one flipped bit, a digest one byte short or long, and an empty digest
// all fail.
TEST(VerifySha, OnlyTheExactDigestOfTheWholeContentMatches) {
  const std::string text = "abc";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  // The SHA-256 of "abc" from FIPS 180-2.
  const Bytes digest = *decodeBase64("ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  EXPECT_TRUE(verifySha(bytes, digest));
  EXPECT_FALSE(verifySha(bytes.first(2), digest));
  Bytes flipped = digest;
  flipped[31] ^= 1;
  EXPECT_FALSE(verifySha(bytes, flipped));
  EXPECT_FALSE(verifySha(bytes, std::span(digest).first(31)));
  Bytes longer = digest;
  longer.push_back(0);
  EXPECT_FALSE(verifySha(bytes, longer));
  EXPECT_FALSE(verifySha(bytes, {}));
}

// CRLF between groups is skipped, but a space, the URL-safe - and _, and missing or misplaced
// padding are all refused.
TEST(DecodeBase64, StandardFormWithPadding) {
  EXPECT_EQ(*decodeBase64(""), Bytes{});
  EXPECT_EQ(*decodeBase64("QQ=="), Bytes{'A'});
  EXPECT_EQ(*decodeBase64("QUI="), (Bytes{'A', 'B'}));
  EXPECT_EQ(*decodeBase64("QUJD\r\nREVG"), (Bytes{'A', 'B', 'C', 'D', 'E', 'F'}));
  for (const char* bad : {"QQ", "QQ=", "Q===", "QQ=A", "QUJ-", "QUJ_", "QU I="}) {
    EXPECT_FALSE(decodeBase64(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace mendrel
