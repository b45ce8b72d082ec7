// The engine's sound path: opening the output once, the transport commands, the output
// step that keeps the ring filled while playing, and the audible position.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "audioengine/dsp/levels.h"
#include "audioengine/dsp/mixing.h"
#include "audioengine/dsp/stretcher.h"
#include "audioengine/engine.h"

namespace corvane::audioengine {

using support::fail;
using support::Status;

Status Engine::ensureOutput(std::int64_t sampleRate) {
  if (ctx) {
    if (sampleRate != outputSampleRate) {
      return fail("current output is locked to " + std::to_string(outputSampleRate) +
                  " Hz; restart the app to load " + std::to_string(sampleRate) + " Hz stems");
    }
    return {};
  }
  // Nothing is stored until every step has succeeded, so a later load starts afresh.
  auto ring = std::make_unique<streamBuffer>(kStreamCapacityBytes);
  OutputOptions options;
  options.sampleRate = sampleRate;
  options.channelCount = 2;
  options.bufferMilliseconds = 50;
  auto created = makeOutput ? makeOutput(options) : fail("no sound output configured");
  if (!created) return support::failWrap("create audio output context", created.error());
  std::unique_ptr<OutputContext> context = std::move(*created);
  context->waitReady();
  if (auto err = context->error()) return support::failWrap("audio output error", *err);
  std::unique_ptr<OutputPlayer> newPlayer = context->newPlayer(*ring);
  if (auto err = newPlayer->error()) {
    newPlayer->close();
    ring->Close();  // releases the player's thread if it is already reading
    return support::failWrap("audio player error", *err);
  }
  if (newPlayer->setBufferSize(kPlayerBufferBytes)) playerBufferBytes = kPlayerBufferBytes;
  auto stage = std::make_unique<TempoStage>(makeStretcher(sampleRate), sampleRate);
  auto clickTrack = std::make_unique<ClickTrack>(sampleRate);

  ctx = std::move(context);
  stream = std::move(ring);
  player = std::move(newPlayer);
  stretch = std::move(stage);
  clicks = std::move(clickTrack);
  outputSampleRate = sampleRate;
  cmds.setWakeTarget(stream.get());
  return {};
}

Status Engine::play() {
  if (tracks.empty()) return fail("load stems before playback");
  if (!player) return fail("audio output is not initialised");
  if (auto err = ctx->error()) return std::unexpected(*err);
  if (auto err = player->error()) return std::unexpected(*err);
  if (position >= sessionFrames()) position = 0;
  if (position == 0) resetEQState();
  playing = true;
  startPending = true;
  followTrainer();  // before the run starts: the trainer may set its speed
  beginRun();
  if (practice.CountIn.On) beginCountIn();
  updateTransportState();
  return {};
}

// A start point (a Play, which resumes from the frame being heard, or a seek while
// playing): the stretcher, when speed or key ask for it, starts a new stream here, so the
// blocks it is fed are counted from this frame whatever came before.
void Engine::beginRun() {
  stretching = !tempo.isOriginal();
  if (stretching) stretch->restart(tempo);
}

Status Engine::pause() {
  if (tracks.empty()) return fail("load stems before playback");
  // The player stops first, so that the position taken next is what was played: a player
  // left running would go on playing audio that is counted as still queued, and the next
  // play would repeat it.
  if (player) player->pause();
  position = actualPlaybackPositionFrames();  // while still playing: what is heard
  playing = false;
  startPending = false;
  stopPlaybackHardware();
  updateTransportState();
  return {};
}

Status Engine::stop() {
  stopPlaybackHardware();
  trainerPasses.reset();
  position = 0;
  playing = false;
  startPending = false;
  updateTransportState();
  return {};
}

Status Engine::seek(std::int64_t frame) {
  if (tracks.empty()) return fail("load stems before playback");
  const std::int64_t target = std::clamp<std::int64_t>(frame, 0, sessionFrames());
  if (target == 0) resetEQState();
  const bool wasPlaying = playing;
  stopPlaybackHardware();  // while still playing: the meters count what was heard
  playing = false;
  startPending = false;
  position = target;
  if (wasPlaying && target < sessionFrames()) {
    playing = true;
    startPending = true;
    beginRun();
  }
  updateTransportState();
  return {};
}

void Engine::outputStep() {
  // Start gate: the player starts only once a full player buffer is queued, so its
  // first pull is satisfied at once.
  if (startPending && player && stream) {
    const std::int64_t threshold = playerBufferBytes > 0 ? playerBufferBytes : 2 * kChunkBytes;
    if (stream->Used() >= threshold) {
      player->start();
      startPending = false;
    }
  }
  // Room gate: sleep until the output has taken a chunk's worth or a command arrives.
  if (stream && stream->AvailableWrite() < kChunkBytes) {
    stream->WaitForRoom(kChunkBytes);
    return;
  }
  const std::int64_t frames = nextOutputChunk();
  if (frames == 0) {
    finishPlayback();
    return;
  }
  if (stream) stream->Write(std::span<const std::uint8_t>(byteScratch).first(4 * frames));
}

// The next chunk for the output in byteScratch, unstretched or through the stretcher;
// its frame count, 0 at the song's end.
std::int64_t Engine::nextOutputChunk() {
  if (counting.active) return countInChunk();
  if (!stretching && !tempo.isOriginal()) {
    // Speed or key changed from 1 and 0 while playing: the stretcher takes the stream up
    // from the next frame mixed, after what is already queued, and its first frame comes
    // out first.
    stretching = true;
    stretch->restart(tempo);
  }
  // Back at 1 and 0 while playing, the stretcher stays in the path at 1 and 0 until the
  // next start point: leaving it would break the sound where its output ends.
  const std::int64_t frames = stretching ? stretchNextChunk() : mixNextChunk();
  if (frames > 0 || !passCountInDue) return frames;
  // The loop's end has played out whole: the next pass's clicks, then its start, from a
  // stretcher started afresh there.
  passCountInDue = false;
  beginRun();
  beginCountIn();
  return countInChunk();
}

std::int64_t Engine::mixNextChunk() {
  if (passCountInDue) return 0;
  const songChunk chunk = mixSongChunk();
  if (chunk.frames == 0) return 0;
  const std::span<const double> mix =
      std::span<const double>(mixScratch).first(static_cast<std::size_t>(2 * chunk.frames));
  meter.record(chunk.start, chunk.frames, trackPeaks, peakMagnitude(mix));
  encodePCM16(mix, byteScratch.data());
  played.add(chunk.frames, static_cast<double>(chunk.frames));
  updateTransportState();
  return chunk.frames;
}

// Mixes chunks of the song into the stretcher until it has a chunk of output ready (or
// its stream ends), then passes that chunk through the master stage into byteScratch. The
// meters take each track's peak as the song is mixed and the master's from the output,
// each placed at the song frames it is heard at.
std::int64_t Engine::stretchNextChunk() {
  TempoStage& stage = *stretch;
  while (stage.available() < kChunkFrames && !stage.finished()) {
    if (position >= sessionFrames() || passCountInDue) {
      stage.finish();
      break;
    }
    const songChunk chunk = mixSongChunk();
    meter.record(chunk.start, chunk.frames, trackPeaks, 0.0);
    stage.push(
        std::span<const double>(mixScratch).first(static_cast<std::size_t>(2 * chunk.frames)));
  }
  const std::span<double> out =
      std::span<double>(stretchScratch)
          .first(static_cast<std::size_t>(2 * std::min(kChunkFrames, stage.available())));
  const std::int64_t frames = stage.take(out);
  if (frames == 0) return 0;
  const double speed = stage.outputSpeed();
  // Heard once everything after it (still in the stretcher or ready in the stage) is not.
  const std::int64_t heardAt = mixed.frameBefore(
      position,
      stage.heldFrames() + std::llround(static_cast<double>(stage.available() + frames) * speed));
  meter.record(heardAt,
               std::max<std::int64_t>(1, std::llround(static_cast<double>(frames) * speed)), {},
               peakMagnitude(out));
  encodePCM16(out, byteScratch.data());
  played.add(frames, static_cast<double>(frames) * speed);
  updateTransportState();
  return frames;
}

// Mixes the next chunk of the song (up to kChunkFrames, up to the loop's end while
// looping) into mixScratch with each track's peak in trackPeaks, and moves the position
// past it; no frames at the song's end.
Engine::songChunk Engine::mixSongChunk() {
  if (tracks.empty() || position >= sessionFrames()) return {};
  // While looping, a chunk stops at the loop's end and the next starts at its start, so
  // the frame after the loop's last is its first. From past the loop's end playback goes
  // on to the song's end; from before its start it runs into the loop.
  const bool wraps = loopRange.Looping && loopRange.isSet() && position < loopRange.End;
  const std::int64_t until = wraps ? loopRange.End : sessionFrames();
  const std::int64_t frames = std::min(kChunkFrames, until - position);
  const auto n = static_cast<std::size_t>(2 * frames);
  std::span<double> mix = std::span<double>(mixScratch).first(n);
  std::fill(mix.begin(), mix.end(), 0.0);
  const bool anySoloed =
      std::any_of(tracks.begin(), tracks.end(), [](const auto& track) { return track->soloed; });
  std::span<double> own = std::span<double>(trackScratch).first(n);
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    trackRuntime& track = *tracks[k];
    trackPeaks[k] = 0;
    if (!isHeard(track.muted, track.gain, track.soloed, anySoloed)) continue;  // filters keep
    track.Samples->decode(position, frames, decodeScratch.data());
    const std::span<const double> source = std::span<const double>(decodeScratch).first(n);
    // Mixed on its own first, to be measured: adding it into the mix afterwards gives the
    // very sums of mixing it in directly, since 0 + x is x.
    std::fill(own.begin(), own.end(), 0.0);
    mixTrackSamples(own, source, track.LowShelf, track.MidPeak, track.HighShelf,
                    panGains(track.gain, track.pan), track.lowShelfRight, track.midPeakRight,
                    track.highShelfRight);
    trackPeaks[k] = addTrackMeasured(mix, own);
  }
  const songChunk chunk{.start = position, .frames = frames};
  mixed.add(position, frames);
  songFramesMixed += frames;
  position += frames;
  if (wraps && position == loopRange.End) {
    position = loopRange.Start;
    loopPassEnded();
  }
  return chunk;
}

void Engine::finishPlayback() {
  // What is still queued is dropped, not played out.
  stopPlaybackHardware();
  trainerPasses.reset();
  position = 0;
  playing = false;
  updateTransportState();
}

// The ring is emptied before the player drops its buffer: a read the player has under way
// is then refused by the ring if it is taken after this, and dropped by the player's reset
// if it was taken before; either way no byte of the halted audio stays behind.
void Engine::stopPlaybackHardware() {
  if (player && stream) {
    meter.halt(actualPlaybackPositionFrames());
    player->pause();
    stream->Reset();
    player->reset();
  }
  mixed.clear();
  played.clear();
  counting.active = false;
  passCountInDue = false;
  songFramesMixed = 0;
  if (trainerMoveHeardAt) {
    // The speed the trainer moved to is the one the next start plays at.
    support::WriterLock lock(stateMu);
    publishTrainerMoveLocked();
  }
}

std::int64_t Engine::actualPlaybackPositionFrames() const {
  if (tracks.empty()) return 0;
  if (!playing) return std::clamp<std::int64_t>(position, 0, sessionFrames());
  return std::clamp<std::int64_t>(mixed.frameBefore(position, unheardSongFrames()), 0,
                                  sessionFrames());
}

// The song frames mixed and not heard yet: those the queued output stands for, and while
// stretching, those still in the stretcher or ready in its stage.
std::int64_t Engine::unheardSongFrames() const {
  const std::int64_t queued = played.songFramesOfLast(queuedBytes() / 4);
  if (!stretching) return queued;
  return queued + stretch->heldFrames() +
         std::llround(static_cast<double>(stretch->available()) * stretch->outputSpeed());
}

// What the ring and the player hold. The player takes bytes from the ring and counts them
// in one step under its lock, but the two counts are read here one after the other; when
// a take falls between the two reads (the ring's count of taken bytes moves), they are
// read again, so no byte is counted twice or not at all.
std::int64_t Engine::queuedBytes() const {
  if (!stream) return player ? player->unplayedBytes() : 0;
  for (;;) {
    const streamBuffer::Fill ring = stream->fill();
    const std::int64_t unplayed = player ? player->unplayedBytes() : 0;
    if (stream->fill().taken == ring.taken) return ring.used + unplayed;
  }
}

}  // namespace corvane::audioengine
