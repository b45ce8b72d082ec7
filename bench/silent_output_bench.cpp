// The silent output's pace: it must consume audio at the format's real-time rate, as a
// device would, so that `corvane-mix play` without a device takes as long as the music.
// Reports pace = seconds of audio played per second of wall-clock time (1.0 is right;
// above 1 it runs ahead of real time, below it falls behind).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <thread>

#include "audioengine/engine.h"
#include "audioengine/output/silent_output.h"
#include "fixtures/fake_output.h"

namespace corvane::audioengine {
namespace {

void BM_silentOutputPace(benchmark::State& state) {
  constexpr std::int64_t kRate = 44100;
  constexpr std::int64_t kSeconds = 3;
  const SessionData session = testing::makeNoiseSession(kRate, kRate * kSeconds, 2);
  for (auto _ : state) {
    Engine engine(std::stop_token{}, silentOutputFactory());
    if (!engine.LoadSession(&session)) {
      state.SkipWithError("load failed");
      return;
    }
    const auto started = std::chrono::steady_clock::now();
    (void)engine.Play();
    while (engine.State().Playing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The end comes once everything but what is still queued (dropped, not played) has
    // been consumed.
    const double queuedSeconds =
        static_cast<double>(Engine::kStreamCapacityBytes + Engine::kPlayerBufferBytes) /
        (4.0 * kRate);
    state.counters["pace"] = (static_cast<double>(kSeconds) - queuedSeconds) / elapsed;
    engine.Close();
  }
}

BENCHMARK(BM_silentOutputPace)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace corvane::audioengine
