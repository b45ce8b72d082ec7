// The engine loop's cost while it plays: 8 stems at 48 kHz with all three bands active on
// every track, into the clock-paced output double, for 10 s of real time. Reports the loop
// thread's CPU time as a share of one core (counter loop_cpu_pct).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "audioengine/engine.h"
#include "fixtures/fake_output.h"

namespace corvane::audioengine {
namespace {

// The engine names its loop thread; find it among this process's threads.
std::optional<std::string> threadDirectoryNamed(const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return entry.path().string();
  }
  return std::nullopt;
}

// Nanoseconds the thread has run on a CPU (the first field of its schedstat).
std::int64_t threadCPUNanoseconds(const std::string& directory) {
  std::ifstream schedstat(directory + "/schedstat");
  std::int64_t ns = 0;
  schedstat >> ns;
  return ns;
}

void BM_engineLoopPlaying(benchmark::State& state) {
  constexpr std::int64_t kRate = 48000;
  constexpr int kStems = 8;
  constexpr int kSeconds = 10;
  const SessionData session = testing::makeNoiseSession(kRate, kRate * (kSeconds + 3), kStems, 0.1);
  for (auto _ : state) {
    testing::FakeOutput output({.pace = testing::FakePace::Clock, .capture = false});
    Engine engine(std::stop_token{}, output.factory());
    if (!engine.LoadSession(&session)) {
      state.SkipWithError("load failed");
      return;
    }
    for (std::int64_t track = 0; track < kStems; ++track) {
      (void)engine.SetLowShelf(track, 120, 4, 0.7);
      (void)engine.SetMidPeak(track, 1000, -3, 1.2);
      (void)engine.SetHighShelf(track, 8000, 2, 0.7);
    }
    (void)engine.Play();
    output.waitPlayedAtLeast(Engine::kChunkBytes);
    const auto loopThread = threadDirectoryNamed("corvane-engine");
    if (!loopThread) {
      state.SkipWithError("engine loop thread not found");
      return;
    }
    const std::int64_t playedBefore = output.playedBytes();
    const std::int64_t cpuBefore = threadCPUNanoseconds(*loopThread);
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    const std::int64_t cpuAfter = threadCPUNanoseconds(*loopThread);
    const auto wallAfter = std::chrono::steady_clock::now();
    const double wallNs = std::chrono::duration<double, std::nano>(wallAfter - wallBefore).count();
    const double playedSeconds =
        static_cast<double>(output.playedBytes() - playedBefore) / (kRate * 4.0);
    state.counters["loop_cpu_pct"] = 100.0 * static_cast<double>(cpuAfter - cpuBefore) / wallNs;
    state.counters["played_s"] = playedSeconds;
    state.counters["still_playing"] = engine.State().Playing ? 1 : 0;
    engine.Close();
  }
}

BENCHMARK(BM_engineLoopPlaying)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace corvane::audioengine
