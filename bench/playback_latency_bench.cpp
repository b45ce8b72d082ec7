// Latencies of real playback through the ALSA output into a private PulseAudio null sink
// (no rewinds, so its monitor passes on every frame): from Play to the first sample heard,
// from a seek while playing to the first sample of the new position heard, from a gain
// command to its audible effect, and from a change of speed to the change heard beside a
// gain change measured the same way. Each is the wall-clock time from the
// command to the moment the recording of the sink's monitor delivers the effect, so it
// includes the monitor's own delivery (a 20 ms fragment and the hop through parec): an
// upper bound of what a listener would hear. Reported as manual time per iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "audioengine/engine.h"
#include "audioengine/output/alsa_output.h"
#include "audioengine/wav/wav_writer.h"
#include "fixtures/sound_rig_helpers.h"
#include "fixtures/wav_builder.h"

namespace corvane::audioengine {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kRate = 44100;
constexpr std::int64_t kFrames = 60 * kRate;

// One track of noise; with `silentFirstHalf` its first half is silence, so that a seek
// from there into the second half shows when the new position is heard.
SessionData noiseSession(bool silentFirstHalf = false) {
  auto samples = std::make_shared<std::vector<double>>(2 * kFrames);
  std::uint32_t state = 7;
  for (double& s : *samples) {
    state = state * 1664525u + 1013904223u;
    s = (static_cast<double>(state >> 8) / static_cast<double>(1u << 24) * 2 - 1) * 0.5;
  }
  if (silentFirstHalf) std::fill(samples->begin(), samples->begin() + kFrames, 0.0);
  StemData stem;
  stem.ID = 0;
  stem.Name = "noise";
  stem.SampleRate = kRate;
  stem.Frames = kFrames;
  stem.Samples = StemSamples::fromStereo(*samples);
  stem.Waveform.assign(kWaveformPoints, 0.5);
  SessionData session;
  session.SampleRate = kRate;
  session.Frames = kFrames;
  session.Tracks.push_back(stem);
  return session;
}

bool silentFrame(const std::vector<std::int16_t>& s, std::size_t frame) {
  return s[2 * frame] == 0 && s[2 * frame + 1] == 0;
}

// Waits for `length` frames of silence (or, with `silence` false, of sound) recorded at or
// after frame `from`; returns the time they arrived, or nullopt after `timeout`.
std::optional<std::chrono::steady_clock::time_point> waitForStretch(
    soundrig::MonitorRecorder& recorder, std::size_t from, bool silence, std::size_t length,
    std::chrono::milliseconds timeout) {
  std::optional<std::chrono::steady_clock::time_point> found;
  recorder.waitFor(
      [&](const std::vector<std::int16_t>& s) {
        std::size_t count = 0;
        for (std::size_t f = from; f < s.size() / 2; ++f) {
          count = silentFrame(s, f) == silence ? count + 1 : 0;
          if (count == length) {
            found = std::chrono::steady_clock::now();
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

// A private server, the recorder on its monitor and an engine with one noise track.
struct Rig {
  soundrig::PrivateSoundServer server;
  std::optional<soundrig::ScopedEnv> env;
  std::optional<soundrig::MonitorRecorder> recorder;
  SessionData session;
  std::optional<Engine> engine;

  explicit Rig(bool silentFirstHalf = false) : session(noiseSession(silentFirstHalf)) {}

  bool start(benchmark::State& state) {
    if (!server.start()) {
      state.SkipWithError("pulseaudio did not start");
      return false;
    }
    env.emplace("PULSE_SERVER", server.address());
    recorder.emplace(soundrig::PrivateSoundServer::kSinkName, server.address());
    if (!recorder->start()) {
      state.SkipWithError("parec did not start");
      return false;
    }
    engine.emplace(std::stop_token{}, alsaOutputFactory());
    if (!engine->LoadSession(&session)) {
      state.SkipWithError("the output did not open");
      return false;
    }
    return true;
  }
};

double secondsSince(std::chrono::steady_clock::time_point start,
                    std::chrono::steady_clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

// Runs `command` and takes the time until the sink's monitor has sound after it as the
// iteration's time; false, with the benchmark skipped for `missing`, when none arrives.
template <typename Command>
bool timeUntilSound(benchmark::State& state, Rig& rig, Command&& command, const char* missing) {
  // Whatever was recorded so far is silence or older sound; look only at what follows.
  const auto before = static_cast<std::size_t>(rig.recorder->frames());
  const auto start = std::chrono::steady_clock::now();
  command();
  const auto heard = waitForStretch(*rig.recorder, before, false, 8, 10s);
  if (!heard) {
    state.SkipWithError(missing);
    return false;
  }
  state.SetIterationTime(secondsSince(start, *heard));
  return true;
}

void BM_PlayToFirstRecordedSample(benchmark::State& state) {
  Rig rig;
  if (!rig.start(state)) return;
  for (auto _ : state) {
    (void)rig.engine->Stop();
    std::this_thread::sleep_for(500ms);
    if (!timeUntilSound(
            state, rig, [&rig] { (void)rig.engine->Play(); }, "no sound arrived")) {
      break;
    }
  }
  rig.engine->Close();
}
BENCHMARK(BM_PlayToFirstRecordedSample)
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

// While playing the silent first half, a seek into the noise of the second half: the time
// from the command until the new position is heard. A seek drops the audio already queued
// and starts the device again, so it is heard about as soon as a Play is, not after the
// queue as a gain change is (below).
void BM_SeekToFirstRecordedSample(benchmark::State& state) {
  Rig rig(true);
  if (!rig.start(state)) return;
  (void)rig.engine->Play();
  for (auto _ : state) {
    // Back into the silence, and wait until it is what the sink hears.
    (void)rig.engine->Seek(0);
    const auto quiet = static_cast<std::size_t>(rig.recorder->frames());
    if (!waitForStretch(*rig.recorder, quiet, true, 2048, 10s)) {
      state.SkipWithError("the silence was never heard");
      break;
    }
    std::this_thread::sleep_for(300ms);
    if (!timeUntilSound(
            state, rig, [&rig] { (void)rig.engine->Seek(kFrames / 2 + kRate); },
            "the new position was never heard")) {
      break;
    }
  }
  rig.engine->Close();
}
BENCHMARK(BM_SeekToFirstRecordedSample)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// Gain 1 to 0 (the track falls silent) and back: the time until the change is heard. The
// bound that playback promises is the stream buffer, the player's buffer and the device
// buffer: (8192 + 2048) frames plus 50 ms, 282 ms at 44.1 kHz.
void BM_GainCommandToAudibleEffect(benchmark::State& state) {
  Rig rig;
  if (!rig.start(state)) return;
  (void)rig.engine->Play();
  if (!waitForStretch(*rig.recorder, 0, false, 8, 10s)) {
    state.SkipWithError("no sound arrived");
    return;
  }
  std::this_thread::sleep_for(500ms);
  bool silent = false;
  for (auto _ : state) {
    silent = !silent;
    const auto before = static_cast<std::size_t>(rig.recorder->frames());
    const auto start = std::chrono::steady_clock::now();
    (void)rig.engine->SetGain(0, silent ? 0.0 : 1.0);
    const auto heard = waitForStretch(*rig.recorder, before, silent, 64, 10s);
    if (!heard) {
      state.SkipWithError("the change was never heard");
      break;
    }
    state.SetIterationTime(secondsSince(start, *heard));
    std::this_thread::sleep_for(400ms);
  }
  rig.engine->Close();
}
BENCHMARK(BM_GainCommandToAudibleEffect)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// The first frame recorded at or after `from` where what is heard departs from
// `reference` (32 frames in a row that differ), or none yet. The recording is lined up
// with the reference at a frame pair that occurs once in it (a stretched mix repeats some
// of its stretches verbatim, so not every pair does), and again after every silence: an
// underrun's, after which the server goes on with the next frame or one a little later.
std::optional<std::size_t> firstDeparture(const std::vector<std::int16_t>& recorded,
                                          std::size_t from, const soundrig::MixIndex& index,
                                          const std::vector<std::int16_t>& reference) {
  std::optional<std::int64_t> offset;
  std::size_t differing = 0;
  for (std::size_t f = from; f + 1 < recorded.size() / 2; ++f) {
    if (silentFrame(recorded, f)) {
      offset.reset();
      continue;
    }
    if (!offset) {
      const std::int64_t at = index.decode(std::span(recorded).subspan(2 * f, 4)).front();
      if (at >= 0) offset = at - static_cast<std::int64_t>(f);
      continue;
    }
    const auto r = static_cast<std::size_t>(static_cast<std::int64_t>(f) + *offset);
    if (2 * r + 1 >= reference.size()) return std::nullopt;
    const bool same =
        recorded[2 * f] == reference[2 * r] && recorded[2 * f + 1] == reference[2 * r + 1];
    differing = same ? 0 : differing + 1;
    if (differing == 32) return f - 31;
  }
  return std::nullopt;
}

// A change of speed beside a change of gain, both found the same way: the first frame
// recorded after the command that is not the mix as it was playing (the export of the
// same settings from the same start point, frame for frame). Four changes, each its own
// benchmark in the same run and with the same rig:
//   0: gain 1 to 0.5 while playing at speed 1 and key 0 (no stretcher in the path)
//   1: speed 1 to 0.75 (the stretcher takes the stream up after what is queued)
//   2: gain 1 to 0.5 while playing at 0.75 (heard after the stretcher's latency too)
//   3: speed 0.75 to 0.5 while playing at 0.75 (the same)
//   4: speed 0.25 to 0.5 while playing at 0.25, the slowest
// Every iteration starts the stream again at a start point of its own (a seek while
// playing), at the change's starting speed.
enum class tempoChange {
  gainAsRecorded,
  speedFromOriginal,
  gainStretched,
  speedStretched,
  speedFromSlowest
};

void BM_SpeedBesideGainToAudibleEffect(benchmark::State& state) {
  const auto change = static_cast<tempoChange>(state.range(0));
  const bool stretched =
      change == tempoChange::gainStretched || change == tempoChange::speedStretched;
  const TempoSettings before{change == tempoChange::speedFromSlowest ? 0.25
                             : stretched                             ? 0.75
                                                                     : 1.0,
                             0};
  Rig rig;
  if (!rig.start(state)) return;
  if (!rig.engine->SetTempo(before)) return state.SkipWithError("the tempo was refused");
  auto snapshot = rig.engine->ExportSnapshot();
  if (!snapshot) return state.SkipWithError("no snapshot");
  testing::TempDir dir;
  (void)rig.engine->Play();
  std::int64_t start = kRate;
  for (auto _ : state) {
    // What is heard from `start` on while nothing changes.
    state.PauseTiming();
    (void)rig.engine->SetGain(0, 1.0);
    const std::string path = dir.file("reference.wav");
    if (!WriteMixRangeWAV(path, kRate, kFrames, {start, 3 * kRate}, snapshot->Tracks, before)) {
      state.SkipWithError("the reference did not render");
      break;
    }
    const std::vector<std::int16_t> reference = soundrig::readExportedPcm(path);
    const soundrig::MixIndex index(reference);
    (void)rig.engine->SetTempo(before);
    (void)rig.engine->Seek(start);
    start += 4 * kRate;
    std::this_thread::sleep_for(600ms);
    const auto from = static_cast<std::size_t>(rig.recorder->frames());
    state.ResumeTiming();
    const auto sent = std::chrono::steady_clock::now();
    switch (change) {
      case tempoChange::gainAsRecorded:
      case tempoChange::gainStretched:
        (void)rig.engine->SetGain(0, 0.5);
        break;
      case tempoChange::speedFromOriginal:
        (void)rig.engine->SetSpeed(0.75);
        break;
      case tempoChange::speedStretched:
      case tempoChange::speedFromSlowest:
        (void)rig.engine->SetSpeed(0.5);
        break;
    }
    std::optional<std::chrono::steady_clock::time_point> heard;
    rig.recorder->waitFor(
        [&](const std::vector<std::int16_t>& s) {
          if (!firstDeparture(s, from, index, reference)) return false;
          heard = std::chrono::steady_clock::now();
          return true;
        },
        10s);
    if (!heard) {
      state.SkipWithError("the change was never heard");
      break;
    }
    state.SetIterationTime(secondsSince(sent, *heard));
  }
  rig.engine->Close();
}
BENCHMARK(BM_SpeedBesideGainToAudibleEffect)
    ->ArgName("change")
    ->DenseRange(0, 4)
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::audioengine
