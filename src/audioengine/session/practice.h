// The practice settings of a session: the song's tempo in beats per minute, the count-in
// that clicks before the song plays, and the speed trainer that moves the speed pass by
// pass of the loop. Left at their defaults they change nothing that is heard or written.
#pragma once

#include <cstdint>

#include "audioengine/dsp/click_track.h"
#include "support/error.h"

namespace corvane::audioengine {

inline constexpr double kMinSongTempo = 30;
inline constexpr double kMaxSongTempo = 300;
inline constexpr std::int64_t kMinCountInBeats = 1;
inline constexpr std::int64_t kMaxCountInBeats = 8;
inline constexpr double kMinTrainerPercent = 25;
inline constexpr double kMaxTrainerPercent = 200;
inline constexpr double kMinTrainerStep = 1;
inline constexpr double kMaxTrainerStep = 25;
inline constexpr std::int64_t kMinTrainerEvery = 1;
inline constexpr std::int64_t kMaxTrainerEvery = 16;

inline constexpr const char* kSongTempoRangeMessage = "tempo must be from 30 to 300 bpm";
inline constexpr const char* kBeatsRangeMessage =
    "count-in beats must be a whole number from 1 to 8";
inline constexpr const char* kTrainerFromRangeMessage =
    "trainer's from speed must be from 25 to 200 %";
inline constexpr const char* kTrainerToRangeMessage = "trainer's to speed must be from 25 to 200 %";
inline constexpr const char* kTrainerStepRangeMessage = "trainer's step must be from 1 to 25 %";
inline constexpr const char* kTrainerEveryRangeMessage =
    "trainer's passes per step must be a whole number from 1 to 16";

// Clicks before playing: on Play (from a stop or a pause) and, with EveryPass, before each
// pass of the loop; written at the start of an export with InExport.
struct CountInSettings {
  bool On = false;
  std::int64_t Beats = 4;
  bool EveryPass = false;
  bool InExport = false;
  bool operator==(const CountInSettings&) const = default;
};

// While looping: the loop starts at From percent of the song's speed, and the speed moves
// by Step percent towards To after every Every passes, then stays at To.
struct TrainerSettings {
  bool On = false;
  double From = 80;
  double To = 100;
  double Step = 10;
  std::int64_t Every = 1;
  bool operator==(const TrainerSettings&) const = default;
};

struct PracticeSettings {
  double SongTempo = 120;  // beats per minute at the song's own speed
  CountInSettings CountIn{};
  TrainerSettings Trainer{};
  bool operator==(const PracticeSettings&) const = default;
};

// Each refuses a value out of its range (naming the range) or not a finite number.
support::Status checkSongTempo(double bpm);
support::Status checkCountIn(const CountInSettings& countIn);
support::Status checkTrainer(const TrainerSettings& trainer);
support::Status checkPractice(const PracticeSettings& practice);

// The speed factor of the pass that follows `passes` whole passes of a trainer's run.
double trainerSpeed(const TrainerSettings& trainer, std::int64_t passes);

// The frames from one click of a count-in to the next: a beat of `bpm` played at `speed`.
std::int64_t beatFrames(double bpm, double speed, std::int64_t sampleRate);

// The count-in of `practice` before the song played at `speed`.
CountIn countInAt(const PracticeSettings& practice, double speed, std::int64_t sampleRate);

// The count-in an export begins with: none unless the count-in is on and in the export.
CountIn exportedCountIn(const PracticeSettings& practice, double speed, std::int64_t sampleRate);

}  // namespace corvane::audioengine
