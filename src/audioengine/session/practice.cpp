/*
 * Checks the practice settings against the ranges in practice.h and turns them into the numbers
 * the player uses: the speed factor of a trainer pass and the frames between count-in clicks.
 * checkPractice runs the tempo, count-in and trainer checks in that order and returns the first
 * refusal. trainerSpeed divides by Every, so it relies on Every being at least 1, as checkTrainer
 * requires.
 */
#include "audioengine/session/practice.h"

#include <algorithm>
#include <cmath>

namespace corvane::audioengine {

using support::fail;
using support::Status;

namespace {

// Written as "inside the range" so that NaN, which compares false, is refused too.
bool within(double value, double low, double high) {
  return value >= low && value <= high;
}

}  // namespace

Status checkSongTempo(double bpm) {
  if (within(bpm, kMinSongTempo, kMaxSongTempo)) return {};
  return fail(kSongTempoRangeMessage);
}

// Beats is a whole number, so a plain range test is enough here; NaN cannot occur.
Status checkCountIn(const CountInSettings& countIn) {
  if (countIn.Beats >= kMinCountInBeats && countIn.Beats <= kMaxCountInBeats) return {};
  return fail(kBeatsRangeMessage);
}

Status checkTrainer(const TrainerSettings& trainer) {
  if (!within(trainer.From, kMinTrainerPercent, kMaxTrainerPercent)) {
    return fail(kTrainerFromRangeMessage);
  }
  if (!within(trainer.To, kMinTrainerPercent, kMaxTrainerPercent)) {
    return fail(kTrainerToRangeMessage);
  }
  if (!within(trainer.Step, kMinTrainerStep, kMaxTrainerStep)) {
    return fail(kTrainerStepRangeMessage);
  }
  if (trainer.Every < kMinTrainerEvery || trainer.Every > kMaxTrainerEvery) {
    return fail(kTrainerEveryRangeMessage);
  }
  return {};
}

Status checkPractice(const PracticeSettings& practice) {
  if (auto tempo = checkSongTempo(practice.SongTempo); !tempo) return tempo;
  if (auto countIn = checkCountIn(practice.CountIn); !countIn) return countIn;
  return checkTrainer(practice.Trainer);
}

double trainerSpeed(const TrainerSettings& trainer, std::int64_t passes) {
  // The steps are counted in whole percent moves from From, so that 80 + 10 is exactly
  // the 90 % a user typed, not a sum drifting pass by pass.
  const double moved = trainer.Step * static_cast<double>(passes / trainer.Every);
  // Example: with From 80, To 100, Step 10 and Every 2, after 3 passes 3 / 2 is 1 whole step, so
  // moved is 10 and the factor is min(100, 90) / 100 = 0.9. After 5 passes moved is 20, and the
  // speed stays at 100. With To below From the speed falls instead, and max stops it at To.
  const double percent = trainer.To >= trainer.From ? std::min(trainer.To, trainer.From + moved)
                                                    : std::max(trainer.To, trainer.From - moved);
  return percent / 100;
}

std::int64_t beatFrames(double bpm, double speed, std::int64_t sampleRate) {
  // Rounded to the nearest frame: 120 bpm at speed 0.75 and 48000 Hz gives 60 × 48000 / 90 = 32000
  // frames per click.
  return std::llround(60.0 * static_cast<double>(sampleRate) / (bpm * speed));
}

CountIn countInAt(const PracticeSettings& practice, double speed, std::int64_t sampleRate) {
  return {.Beats = practice.CountIn.Beats,
          .BeatFrames = beatFrames(practice.SongTempo, speed, sampleRate)};
}

CountIn exportedCountIn(const PracticeSettings& practice, double speed, std::int64_t sampleRate) {
  if (!practice.CountIn.On || !practice.CountIn.InExport) return {};
  return countInAt(practice, speed, sampleRate);
}

}  // namespace corvane::audioengine
