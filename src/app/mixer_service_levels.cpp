#include "app/mixer_service_levels.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>

#include "app/mixer_service.h"

namespace corvane::app {

using audioengine::LevelReport;
using audioengine::TrackLevel;

int meterStep(double peak) {
  // The same rounding as the page's meters: a level above -60 dBFS to the nearest half
  // decibel, halves going up (towards 0 dBFS), at most 0.
  if (!(peak > 0)) return kSilentStep;
  const double db = 20 * std::log10(peak);
  if (!(db > kSilentStep / 2.0)) return kSilentStep;
  return std::min(0, static_cast<int>(std::floor(db * 2 + 0.5)));
}

double stepPeak(int step) {
  return step <= kSilentStep ? 0.0 : std::pow(10.0, step / 40.0);
}

namespace {

bool sameShown(const LevelReport& a, const LevelReport& b) {
  const auto sameTrack = [](const TrackLevel& x, const TrackLevel& y) {
    return x.ID == y.ID && x.Peak == y.Peak && x.Soloed == y.Soloed && x.Pan == y.Pan;
  };
  return a.Master == b.Master && a.Clip == b.Clip &&
         std::ranges::equal(a.Tracks, b.Tracks, sameTrack);
}

}  // namespace

void LevelPush::take(const LevelReport& reading) {
  // A period whose tracks changed (a load while playing) starts again from this reading.
  const bool sameTracks =
      std::ranges::equal(gathered_.Tracks, reading.Tracks,
                         [](const TrackLevel& x, const TrackLevel& y) { return x.ID == y.ID; });
  if (taken_ == 0 || !sameTracks) {
    gathered_ = reading;
  } else {
    for (std::size_t k = 0; k < reading.Tracks.size(); ++k) {
      TrackLevel& track = gathered_.Tracks[k];
      track.Peak = std::max(track.Peak, reading.Tracks[k].Peak);
      track.Soloed = reading.Tracks[k].Soloed;
      track.Pan = reading.Tracks[k].Pan;
    }
    gathered_.Master = std::max(gathered_.Master, reading.Master);
    gathered_.Clip = reading.Clip;
  }
  ++taken_;
}

std::optional<LevelReport> LevelPush::endPeriod() {
  LevelReport shown = std::move(gathered_);
  gathered_ = {};
  taken_ = 0;
  for (TrackLevel& track : shown.Tracks) track.Peak = stepPeak(meterStep(track.Peak));
  shown.Master = stepPeak(meterStep(shown.Master));
  if (sent_ && sameShown(*sent_, shown)) return std::nullopt;
  sent_ = shown;
  return shown;
}

void LevelPush::reset() {
  gathered_ = {};
  taken_ = 0;
  sent_.reset();
}

namespace {

// The engine's levels cover the last twentieth of a second heard: read that often, every
// peak is seen.
constexpr auto kReadingInterval = std::chrono::milliseconds(50);
// The page polls the state every 50 ms while it plays in sight. WebKit slows the timers of
// a page out of sight (a minimised window) to about one a second: readings sent to it
// would cost both processes and show nothing.
constexpr auto kPollingPace = std::chrono::milliseconds(250);

}  // namespace

void MixerService::notePagePoll() {
  lastPagePoll_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                      std::memory_order_relaxed);
}

bool MixerService::pageIsPolling() const {
  const std::chrono::steady_clock::time_point last{
      std::chrono::steady_clock::duration{lastPagePoll_.load(std::memory_order_relaxed)}};
  return std::chrono::steady_clock::now() - last < kPollingPace;
}

void MixerService::wakeLevelPush() {
  {
    std::lock_guard lock(levelPushMutex_);
    levelPushPlay_ = true;
  }
  levelPushWake_.notify_all();
}

void MixerService::pushLevels(std::stop_token stop) {
  LevelPush push;
  std::unique_lock lock(levelPushMutex_);
  while (levelPushWake_.wait(lock, stop, [&] { return levelPushPlay_; })) {
    // Playing ends with a pause, a stop, a load or the song's end: the page then reads the
    // levels once itself, and nothing is sent until the next Play, whose first reading is
    // sent whatever it holds.
    while (!stop.stop_requested()) {
      if (std::exchange(levelPushPlay_, false)) push.reset();
      if (!engine_->State().Playing) break;
      lock.unlock();
      if (!pageIsPolling()) {
        // Out of sight: what it shows when it comes back is sent afresh.
        push.reset();
      } else {
        push.take(engine_->Levels());
        if (push.periodDone()) {
          if (auto shown = push.endPeriod()) events_->emit(kLevelsEvent, levelsJSON(*shown));
        }
      }
      lock.lock();
      levelPushWake_.wait_for(lock, stop, kReadingInterval, [] { return false; });
    }
  }
}

}  // namespace corvane::app
