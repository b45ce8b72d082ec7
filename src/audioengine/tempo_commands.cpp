// Speed and key: their commands and their publication beside the mixer state.
#include "audioengine/engine.h"

namespace corvane::audioengine {

using support::Status;

TempoSettings Engine::Tempo() const {
  support::ReaderLock lock(stateMu);
  return publishedTempo;
}

// While stretching, the stage takes the new tempo for the next block it begins (see
// nextOutputChunk for a change from or to 1 and 0). Audio already queued keeps the tempo
// it was made with, as it keeps a gain.
Status Engine::changeTempo(const tempoCmd& command) {
  TempoSettings next = tempo;
  if (command.op != tempoOp::key) next.Speed = command.speed;
  if (command.op != tempoOp::speed) next.Key = command.key;
  if (auto valid = checkTempo(next); !valid) return valid;
  tempo = next;
  if (stretching) stretch->setTempo(tempo);
  support::WriterLock lock(stateMu);
  publishedTempo = tempo;
  return {};
}

}  // namespace corvane::audioengine
