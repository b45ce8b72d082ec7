#include "audioengine/stream_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

namespace corvane::audioengine {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes iota(std::size_t n, std::uint8_t first) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

// A read as the player makes it: copy, then take all that was copied.
std::int64_t readAndTake(streamBuffer& ring, Bytes& out) {
  const Pull pulled = ring.Read(out);
  if (pulled.bytes > 0) EXPECT_TRUE(ring.Take(pulled, pulled.bytes));
  return pulled.bytes;
}

TEST(StreamBuffer, WriteStoresOnlyTheFreeRoom) {
  struct Case {
    const char* name;
    std::size_t prefill;
    std::size_t write;
    std::int64_t stored;
  };
  const Case cases[] = {
      {"fits", 0, 5, 5},           {"exactly full", 3, 5, 5}, {"larger than room", 5, 6, 3},
      {"into full ring", 8, 1, 0}, {"zero bytes", 2, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    streamBuffer ring(8);
    ASSERT_EQ(ring.Write(iota(c.prefill, 100)), static_cast<std::int64_t>(c.prefill));
    EXPECT_EQ(ring.Write(iota(c.write, 0)), c.stored);
    EXPECT_EQ(ring.Used(), static_cast<std::int64_t>(c.prefill) + c.stored);
    EXPECT_EQ(ring.AvailableWrite() + ring.Used(), 8);
    // What was stored is the head of the write, behind the prefill.
    Bytes out(8);
    ASSERT_EQ(readAndTake(ring, out), static_cast<std::int64_t>(c.prefill) + c.stored);
    Bytes expected = iota(c.prefill, 100);
    const Bytes head = iota(static_cast<std::size_t>(c.stored), 0);
    expected.insert(expected.end(), head.begin(), head.end());
    out.resize(expected.size());
    EXPECT_EQ(out, expected);
  }
}

TEST(StreamBuffer, WrapsAroundTheEnd) {
  streamBuffer ring(8);
  ASSERT_EQ(ring.Write(iota(6, 1)), 6);  // 1..6 at indices 0..5
  Bytes head(4);
  ASSERT_EQ(readAndTake(ring, head), 4);
  EXPECT_EQ(head, (Bytes{1, 2, 3, 4}));
  ASSERT_EQ(ring.Write(iota(5, 20)), 5);  // 20..24 at indices 6, 7, 0, 1, 2
  Bytes out(8);
  ASSERT_EQ(readAndTake(ring, out), 7);
  out.resize(7);
  EXPECT_EQ(out, (Bytes{5, 6, 20, 21, 22, 23, 24}));
  EXPECT_EQ(ring.Used(), 0);
  EXPECT_EQ(ring.AvailableWrite(), 8);
}

TEST(StreamBuffer, ShortReadTakesTheOldestBytes) {
  streamBuffer ring(8);
  ASSERT_EQ(ring.Write(iota(5, 1)), 5);
  Bytes out(2);
  ASSERT_EQ(readAndTake(ring, out), 2);
  EXPECT_EQ(out, (Bytes{1, 2}));
  EXPECT_EQ(ring.Used(), 3);
}

TEST(StreamBuffer, BlockedReadIsReleasedByWrite) {
  streamBuffer ring(8);
  auto reader = std::async(std::launch::async, [&] {
    Bytes out(8);
    const auto n = readAndTake(ring, out);
    out.resize(static_cast<std::size_t>(n));
    return out;
  });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ring.Write(Bytes{7, 8});
  EXPECT_EQ(reader.get(), (Bytes{7, 8}));
}

TEST(StreamBuffer, BlockedReadIsReleasedByCloseWithNothing) {
  streamBuffer ring(8);
  auto reader = std::async(std::launch::async, [&] {
    Bytes out(8);
    return ring.Read(out).bytes;
  });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ring.Close();
  EXPECT_EQ(reader.get(), 0);
}

TEST(StreamBuffer, ClosedRingNeitherReadsNorWrites) {
  streamBuffer ring(8);
  ring.Write(iota(4, 1));
  ring.Close();
  Bytes out(8);
  EXPECT_EQ(ring.Read(out).bytes, 0);  // at once, although bytes are held
  EXPECT_EQ(ring.Write(iota(2, 1)), 0);
  ring.Close();  // harmless twice
  ring.Reset();
  EXPECT_EQ(ring.Read(out).bytes, 0);  // a reset does not reopen
}

TEST(StreamBuffer, ResetEmptiesAndTheNextReadWaits) {
  streamBuffer ring(8);
  ring.Write(iota(6, 1));
  ring.Reset();
  EXPECT_EQ(ring.Used(), 0);
  EXPECT_EQ(ring.AvailableWrite(), 8);
  auto reader = std::async(std::launch::async, [&] {
    Bytes out(8);
    const auto n = readAndTake(ring, out);
    out.resize(static_cast<std::size_t>(n));
    return out;
  });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ring.Write(Bytes{9});
  EXPECT_EQ(reader.get(), (Bytes{9}));  // nothing from before the reset
}

TEST(StreamBuffer, WaitForRoomReturnsOnRoomOrInterrupt) {
  streamBuffer ring(8);
  ring.Write(iota(8, 0));
  auto waiter = std::async(std::launch::async, [&] { ring.WaitForRoom(4); });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  Bytes out(2);
  const Pull copied = ring.Read(out);  // a copy makes no room
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ASSERT_TRUE(ring.Take(copied, 2));  // 2 free: still not enough
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  readAndTake(ring, out);
  waiter.get();

  // An interrupt that arrives before the wait is not lost.
  ring.Write(iota(4, 0));
  ring.Interrupt();
  ring.WaitForRoom(4);
  auto second = std::async(std::launch::async, [&] { ring.WaitForRoom(4); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ring.Interrupt();
  second.get();
}

// A read copies; the bytes stay held, and counted, until the reader takes them.
TEST(StreamBuffer, ReadCopiesAndTakeLetsGo) {
  streamBuffer ring(8);
  ring.Write(iota(6, 1));
  Bytes out(4);
  const Pull pulled = ring.Read(out);
  ASSERT_EQ(pulled.bytes, 4);
  EXPECT_EQ(out, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(ring.Used(), 6);
  EXPECT_EQ(ring.fill().taken, 0u);
  ASSERT_TRUE(ring.Take(pulled, 3));  // the reader had room for three
  EXPECT_EQ(ring.Used(), 3);
  EXPECT_EQ(ring.fill().taken, 3u);
  ASSERT_EQ(readAndTake(ring, out), 3);
  out.resize(3);
  EXPECT_EQ(out, (Bytes{4, 5, 6}));
  EXPECT_EQ(ring.fill().taken, 6u);
}

// A halt while the reader is between its read and its take: the copy is of audio that was
// dropped and is refused, and what is written after the halt is read next, whole.
TEST(StreamBuffer, TakeAfterAHaltIsRefused) {
  struct Case {
    const char* name;
    bool close;
  };
  for (const Case c : {Case{"reset", false}, Case{"close", true}}) {
    SCOPED_TRACE(c.name);
    streamBuffer ring(8);
    ring.Write(iota(4, 1));
    Bytes out(8);
    const Pull old = ring.Read(out);
    ASSERT_EQ(old.bytes, 4);
    if (c.close) {
      ring.Close();
    } else {
      ring.Reset();
      ring.Write(iota(3, 50));
    }
    EXPECT_FALSE(ring.Take(old, old.bytes));
    EXPECT_EQ(ring.fill().taken, 0u);
    if (c.close) continue;
    EXPECT_EQ(ring.Used(), 3);
    ASSERT_EQ(readAndTake(ring, out), 3);
    out.resize(3);
    EXPECT_EQ(out, (Bytes{50, 51, 52}));
  }
}

}  // namespace
}  // namespace corvane::audioengine
