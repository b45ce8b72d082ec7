// The engine loop allocates nothing per chunk. This binary replaces the global operator
// new with one that counts (and otherwise behaves as the library's), and counts every
// allocation of every thread while the engine plays.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stop_token>

#include "audioengine/engine.h"
#include "fixtures/fake_output.h"

// The sanitizer runtimes bring their own operator new; there the count is not taken.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORVANE_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVANE_SANITIZED_BUILD 1
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

[[maybe_unused]] void* countedAllocate(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = std::malloc(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

#ifndef CORVANE_SANITIZED_BUILD
void* operator new(std::size_t size) {
  return countedAllocate(size);
}
void* operator new[](std::size_t size) {
  return countedAllocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return countedAllocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return countedAllocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
#endif

namespace corvane::audioengine {
namespace {

using testing::FakeOutput;
using testing::makeNoiseSession;

TEST(EngineAllocation, NoAllocationWhilePlaying) {
#ifdef CORVANE_SANITIZED_BUILD
  GTEST_SKIP() << "the sanitizer runtime owns operator new in this build";
#endif
  // Instant pace, nothing captured: the loop mixes as fast as the double takes it.
  FakeOutput output({.capture = false});
  Engine engine(std::stop_token{}, output.factory());
  const std::int64_t frames = 2000 * 1024;
  const SessionData session = makeNoiseSession(48000, frames, 4, 0.2);
  ASSERT_TRUE(engine.LoadSession(&session));
  for (std::int64_t track = 0; track < 4; ++track) {
    ASSERT_TRUE(engine.SetLowShelf(track, 120, 4, 0.7));
    ASSERT_TRUE(engine.SetMidPeak(track, 1000, -3, 1.2));
    ASSERT_TRUE(engine.SetHighShelf(track, 8000, 2, 0.7));
  }
  ASSERT_TRUE(engine.SetMute(3, true));
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(output.waitPlayedAtLeast(20 * Engine::kChunkBytes));  // started and running

  const std::int64_t before = output.playedBytes();
  allocations.store(0);
  counting.store(true);
  const bool ran = output.waitPlayedAtLeast(before + 300 * Engine::kChunkBytes);
  counting.store(false);
  ASSERT_TRUE(ran);
  EXPECT_EQ(allocations.load(), 0) << "allocations during 300 chunks of playback";
  EXPECT_TRUE(engine.State().Playing);  // the window lay inside the playback
}

}  // namespace
}  // namespace corvane::audioengine
