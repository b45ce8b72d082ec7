// The practice settings' commands and what they do while playing: the count-in played
// before the song, and the speed trainer's run over the loop's passes.
//
// A count-in is a run of clicks sent to the output in place of the song's frames: the
// song waits at its position meanwhile, so the position (which follows what is heard)
// stays where playing will start. It plays on Play, and at the loop's seam when it is due
// on every pass: there the loop's end plays out whole (a stretcher in the path is flushed),
// then come the clicks, then the loop's start from a stretcher started afresh.
//
// The trainer's run begins when playing starts, or when the trainer comes to apply while
// playing (switched on, looping turned on, its settings changed), at From; it ends with a
// stop, the song's end, a load, a changed loop or looping turned off. A pause keeps it, so
// Play goes on at the speed reached. At each seam the next pass's speed takes effect from
// the loop's first frame, as near as the stretcher allows (TempoStage::setTempoFromHere):
// the stretcher goes on with the new speed, not cleared, so the seam has no gap.
#include "audioengine/dsp/master_stage.h"
#include "audioengine/engine.h"

namespace corvane::audioengine {

using support::Status;

PracticeSettings Engine::Practice() const {
  support::ReaderLock lock(stateMu);
  return publishedPractice;
}

std::uint64_t Engine::TrainerMoves() const {
  support::ReaderLock lock(stateMu);
  return trainerMoves;
}

Status Engine::changePractice(const practiceCmd& command) {
  PracticeSettings next = practice;
  switch (command.op) {
    case practiceOp::songTempo:
      next.SongTempo = command.settings.SongTempo;
      break;
    case practiceOp::countIn:
      next.CountIn = command.settings.CountIn;
      break;
    case practiceOp::trainer:
      next.Trainer = command.settings.Trainer;
      break;
    case practiceOp::all:
      next = command.settings;
      break;
  }
  if (auto valid = checkPractice(next); !valid) return valid;
  // New trainer settings start its run over; the same ones sent again change nothing.
  if (!(next.Trainer == practice.Trainer)) trainerPasses.reset();
  practice = next;
  followTrainer();
  publishPractice();
  return {};
}

void Engine::publishPractice() {
  support::WriterLock lock(stateMu);
  publishedPractice = practice;
}

bool Engine::trainerApplies() const {
  return practice.Trainer.On && loopRange.Looping && loopRange.isSet();
}

// Ends the run when the trainer no longer applies; starts one at From when it applies
// while playing and none is under way. The start is heard after the audio already
// queued, as a speed set by hand is, and published at once.
void Engine::followTrainer() {
  if (!trainerApplies()) {
    trainerPasses.reset();
    return;
  }
  if (!playing || trainerPasses) return;
  trainerPasses = 0;
  tempo.Speed = trainerSpeed(practice.Trainer, 0);
  if (stretching) stretch->setTempo(tempo);
  support::WriterLock lock(stateMu);
  publishTrainerMoveLocked();
}

// Another loop is another passage: the run starts over.
void Engine::loopChanged(const LoopState& before) {
  if (loopRange.Start != before.Start || loopRange.End != before.End) trainerPasses.reset();
  followTrainer();
}

// Called as the mixing position wraps from the loop's end to its start.
void Engine::loopPassEnded() {
  const bool countInDue = practice.CountIn.On && practice.CountIn.EveryPass;
  if (countInDue) passCountInDue = true;
  if (!trainerPasses) return;
  ++*trainerPasses;
  const double speed = trainerSpeed(practice.Trainer, *trainerPasses);
  if (speed == tempo.Speed) return;
  tempo.Speed = speed;
  // With a count-in due the stretcher is flushed and started afresh at the new speed.
  if (stretching && !countInDue) stretch->setTempoFromHere(tempo);
  trainerMoveHeardAt = songFramesMixed;
}

bool Engine::trainerMoveHeard() const {
  return trainerMoveHeardAt && songFramesMixed - unheardSongFrames() >= *trainerMoveHeardAt;
}

void Engine::publishTrainerMoveLocked() {
  publishedTempo = tempo;
  ++trainerMoves;
  trainerMoveHeardAt.reset();
}

// The clicks at the song's tempo played at the speed the song is about to play at.
void Engine::beginCountIn() {
  counting = countInRun{
      .plan = countInAt(practice, tempo.Speed, outputSampleRate), .sent = 0, .active = true};
}

// The count-in's next chunk in byteScratch, through the master stage as the song's is.
// It stands for no song frames: the position heard stays put while it plays.
std::int64_t Engine::countInChunk() {
  const std::int64_t frames = std::min(kChunkFrames, counting.plan.frames() - counting.sent);
  const std::span<double> out =
      std::span<double>(mixScratch).first(static_cast<std::size_t>(2 * frames));
  clicks->render(counting.plan, counting.sent, out);
  encodePCM16(out, byteScratch.data());
  counting.sent += frames;
  counting.active = counting.sent < counting.plan.frames();
  played.add(frames, 0.0);
  updateTransportState();
  return frames;
}

}  // namespace corvane::audioengine
