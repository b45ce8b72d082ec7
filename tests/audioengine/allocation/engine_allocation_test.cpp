// The engine and allocation: the loop allocates nothing per chunk, and the failures of
// allocation that can happen around it (a close without memory for its record, a log line
// the loop cannot build) break none of its promises. This binary replaces the global
// operator new with one that counts, and that fails on request, for one thread at a time.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "audioengine/engine.h"
#include "fixtures/engine_helpers.h"
#include "fixtures/fake_output.h"

// The sanitizer runtimes bring their own operator new; there these tests do not run.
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
// The kernel's id of the thread whose allocations fail, 0 for none; and how many failed.
std::atomic<pid_t> failingThread{0};
std::atomic<long> failures{0};

[[maybe_unused]] void* countedAllocate(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  const pid_t failing = failingThread.load(std::memory_order_relaxed);
  if (failing != 0 && failing == static_cast<pid_t>(syscall(SYS_gettid))) {
    failures.fetch_add(1);
    throw std::bad_alloc();
  }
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
using testing::FakePace;
using testing::makeNoiseSession;
using testing::makeSession;

// The kernel's id of the engine's loop thread, which names itself.
std::optional<pid_t> loopThreadId() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "corvane-engine") {
      return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
  }
  return std::nullopt;
}

// Allocations on one thread fail for the scope's life.
class FailingAllocations {
 public:
  explicit FailingAllocations(pid_t thread) {
    failures.store(0);
    failingThread.store(thread);
  }
  ~FailingAllocations() { failingThread.store(0); }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

class EngineAllocation : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef CORVANE_SANITIZED_BUILD
    GTEST_SKIP() << "the sanitizer runtime owns operator new in this build";
#endif
  }
};

class EngineAllocationAtTempo : public EngineAllocation,
                                public ::testing::WithParamInterface<TempoSettings> {};

// At any speed and key: the stretcher's buffers, once warm, take what they need again.
TEST_P(EngineAllocationAtTempo, NoAllocationWhilePlaying) {
  // Instant pace, nothing captured: the loop mixes as fast as the double takes it.
  FakeOutput output({.capture = false});
  Engine engine(std::stop_token{}, output.factory());
  const std::int64_t frames = 2000 * 1024;
  const SessionData session = makeNoiseSession(48000, frames, 4, 0.2);
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.SetTempo(GetParam()));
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

INSTANTIATE_TEST_SUITE_P(Tempos, EngineAllocationAtTempo,
                         ::testing::Values(TempoSettings{1, 0}, TempoSettings{0.75, -2},
                                           TempoSettings{0.25, 7}, TempoSettings{2, -12}));

// Without memory for its close record, Close still returns only once the player and the
// stream buffer are closed and the loop has ended.
TEST_F(EngineAllocation, CloseWithoutMemoryStillClosesEverything) {
  FakeOutput output({.pace = FakePace::Clock, .capture = false});
  Engine engine(std::stop_token{}, output.factory());
  const SessionData session = makeNoiseSession(44100, 44100 * 60, 1);
  ASSERT_TRUE(testing::playUntilHeard(engine, output, session));
  {
    FailingAllocations failing(static_cast<pid_t>(syscall(SYS_gettid)));
    engine.Close();
    EXPECT_GT(failures.load(), 0) << "the close record was made after all";
  }
  EXPECT_EQ(output.closes(), 1);
  EXPECT_TRUE(output.sourceClosed());
  const support::Status after = engine.Play();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "engine is closed");
}

// Every chunk of this session logs (its samples run past the instability limit); while
// the loop cannot allocate, those lines cannot be made. Playback and commands go on.
TEST_F(EngineAllocation, TheLoopSurvivesALogLineItCannotMake) {
  FakeOutput output({.pace = FakePace::Clock, .capture = false});
  Engine engine(std::stop_token{}, output.factory());
  const SessionData session =
      makeSession(44100, 44100 * 60, 1, [](int, std::int64_t, int) { return 5.0; });
  ASSERT_TRUE(testing::playUntilHeard(engine, output, session));
  const auto loop = loopThreadId();
  ASSERT_TRUE(loop);
  {
    FailingAllocations failing(*loop);
    ASSERT_TRUE(testing::eventually([] { return failures.load() >= 3; }));
  }
  const std::int64_t played = output.playedBytes();
  ASSERT_TRUE(engine.SetGain(0, 0.5));
  EXPECT_TRUE(output.waitPlayedAtLeast(played + 4 * Engine::kChunkBytes));
  EXPECT_TRUE(engine.State().Playing);
  ASSERT_TRUE(engine.Stop());
}

}  // namespace
}  // namespace corvane::audioengine
