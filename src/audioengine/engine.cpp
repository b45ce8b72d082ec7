#include "audioengine/engine.h"

#include <pthread.h>

#include <cmath>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace corvane::audioengine {

using support::fail;
using support::Result;
using support::Status;

namespace {

// Allocation failures (and anything else thrown inside) become an error value at the
// engine's border instead of crossing it.
support::Error errorFromCurrentException() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return support::Error("out of memory");
  } catch (const std::exception& e) {
    return support::Error(std::string("engine: ") + e.what());
  } catch (...) {
    return support::Error("engine: unknown failure");
  }
}

// Mixing takes each track's samples of the first track's length unchecked, so a session
// must hold all of them; the loader always makes such sessions, other callers may not.
Status checkSessionShape(const SessionData& session) {
  const std::int64_t frames = session.Tracks.front().Frames;
  for (const StemData& stem : session.Tracks) {
    const std::string track = "track " + std::to_string(stem.ID);
    if (stem.Frames < 0) return fail(track + " has a negative length");
    if (!stem.Samples) return fail(track + " has no samples");
    const std::int64_t held = stem.Samples->frames();
    if (held < frames) {
      return fail(track + " holds " + std::to_string(held) +
                  " frames of samples; the session has " + std::to_string(frames));
    }
  }
  return {};
}

}  // namespace

Engine::Engine(std::stop_token lifetime, OutputFactory factory)
    : makeOutput(std::move(factory)),
      stretchScratch(static_cast<std::size_t>(2 * kChunkFrames)),
      mixScratch(static_cast<std::size_t>(2 * kChunkFrames)),
      decodeScratch(static_cast<std::size_t>(2 * kChunkFrames)),
      byteScratch(static_cast<std::size_t>(kChunkBytes)),
      trackScratch(static_cast<std::size_t>(2 * kChunkFrames)) {
  publishWholeState();
  loopThread = std::jthread([this](std::stop_token stop) { run(stop); });
  // The application's lifetime token ends the loop as the loop's own stop request does.
  lifetimeLink.emplace(std::move(lifetime), [this] { loopThread.request_stop(); });
}

Engine::~Engine() {
  lifetimeLink.reset();
  Close();
  loopThread.request_stop();
  if (loopThread.joinable()) loopThread.join();
  // The player's thread may still be reading the ring; shutdown closed both, so the
  // player can be released now and the ring after it.
  player.reset();
  stream.reset();
  ctx.reset();
}

template <typename Cmd, typename Reply>
Reply Engine::call(Cmd command) {
  try {
    auto answer = command.reply.get_future();
    engineCommand posted(std::move(command));
    if (!cmds.post(posted)) return fail(kEngineClosedMessage);
    return answer.get();
  } catch (...) {
    return std::unexpected(errorFromCurrentException());
  }
}

Status Engine::LoadSession(const SessionData* session) {
  return call<loadSessionCmd, Status>({.session = session, .reply = {}});
}
Status Engine::Play() {
  return call<playCmd, Status>({});
}
Status Engine::Pause() {
  return call<pauseCmd, Status>({});
}
Status Engine::Stop() {
  return call<stopCmd, Status>({});
}
Status Engine::Seek(std::int64_t frame) {
  return call<seekCmd, Status>({.frame = frame, .reply = {}});
}
Status Engine::SetMute(std::int64_t trackID, bool muted) {
  return call<setMuteCmd, Status>({.trackID = trackID, .muted = muted, .reply = {}});
}
Status Engine::SetGain(std::int64_t trackID, double gain) {
  return call<setGainCmd, Status>({.trackID = trackID, .gain = gain, .reply = {}});
}
Status Engine::SetLowShelf(std::int64_t trackID, double freq, double gainDB, double q) {
  return call<setLowShelfCmd, Status>({{trackID, freq, gainDB, q}, {}});
}
Status Engine::SetMidPeak(std::int64_t trackID, double freq, double gainDB, double q) {
  return call<setMidPeakCmd, Status>({{trackID, freq, gainDB, q}, {}});
}
Status Engine::SetHighShelf(std::int64_t trackID, double freq, double gainDB, double q) {
  return call<setHighShelfCmd, Status>({{trackID, freq, gainDB, q}, {}});
}
Status Engine::SetSolo(std::int64_t trackID, bool soloed) {
  return call<setSoloCmd, Status>({.trackID = trackID, .soloed = soloed, .reply = {}});
}
Status Engine::SetPan(std::int64_t trackID, double pan) {
  return call<setPanCmd, Status>({.trackID = trackID, .pan = pan, .reply = {}});
}
Status Engine::SetLoopStart() {
  return call<loopCmd, Status>(
      {.op = loopOp::markStart, .start = 0, .end = 0, .on = false, .reply = {}});
}
Status Engine::SetLoopEnd() {
  return call<loopCmd, Status>(
      {.op = loopOp::markEnd, .start = 0, .end = 0, .on = false, .reply = {}});
}
Status Engine::SetLoop(std::int64_t start, std::int64_t end) {
  return call<loopCmd, Status>(
      {.op = loopOp::set, .start = start, .end = end, .on = false, .reply = {}});
}
Status Engine::SetLooping(bool on) {
  return call<loopCmd, Status>(
      {.op = loopOp::looping, .start = 0, .end = 0, .on = on, .reply = {}});
}
Status Engine::ClearLoop() {
  return call<loopCmd, Status>(
      {.op = loopOp::clear, .start = 0, .end = 0, .on = false, .reply = {}});
}

Status Engine::SetSpeed(double speed) {
  return call<tempoCmd, Status>({.op = tempoOp::speed, .speed = speed, .key = 0, .reply = {}});
}
Status Engine::SetKey(double semitones) {
  return call<tempoCmd, Status>({.op = tempoOp::key, .speed = 1, .key = semitones, .reply = {}});
}
Status Engine::SetTempo(TempoSettings tempo) {
  return call<tempoCmd, Status>(
      {.op = tempoOp::both, .speed = tempo.Speed, .key = tempo.Key, .reply = {}});
}

Status Engine::SetSongTempo(double bpm) {
  return call<practiceCmd, Status>(
      {.op = practiceOp::songTempo, .settings = {.SongTempo = bpm}, .reply = {}});
}
Status Engine::SetCountIn(CountInSettings countIn) {
  return call<practiceCmd, Status>(
      {.op = practiceOp::countIn, .settings = {.CountIn = countIn}, .reply = {}});
}
Status Engine::SetTrainer(TrainerSettings trainer) {
  return call<practiceCmd, Status>(
      {.op = practiceOp::trainer, .settings = {.Trainer = trainer}, .reply = {}});
}
Status Engine::SetPractice(PracticeSettings practice) {
  return call<practiceCmd, Status>({.op = practiceOp::all, .settings = practice, .reply = {}});
}

Result<audioengine::ExportSnapshot> Engine::ExportSnapshot() {
  return call<exportSnapshotCmd, Result<audioengine::ExportSnapshot>>({});
}

MixerState Engine::State() const {
  support::ReaderLock lock(stateMu);
  return state;  // a new track list; the waveform arrays are shared read-only
}

LevelReport Engine::Levels() {
  LevelReport report;
  bool playingNow = false;
  std::int64_t audible = 0, sampleRate = 0;
  {
    support::ReaderLock lock(stateMu);
    playingNow = state.Playing;
    audible = state.Position;
    sampleRate = state.SampleRate;
    report.Tracks.reserve(state.Tracks.size());
    for (const TrackState& track : state.Tracks) {
      report.Tracks.push_back(
          {.ID = track.ID, .Peak = 0, .Soloed = track.Soloed, .Pan = track.Pan});
    }
  }
  // The chunks of the last twentieth of a second: a page that reads this twenty times a
  // second sees every peak.
  const std::int64_t window = std::max(kChunkFrames, sampleRate / 20);
  const MixLevels levels = playingNow ? meter.read(audible, window) : meter.silent();
  // A load between the two reads leaves the peaks silent rather than on the wrong tracks.
  if (levels.Tracks.size() == report.Tracks.size()) {
    for (std::size_t k = 0; k < levels.Tracks.size(); ++k) report.Tracks[k].Peak = levels.Tracks[k];
  }
  report.Master = levels.Master;
  report.Clip = levels.Clip;
  return report;
}

void Engine::ResetClip() {
  meter.resetClip();
}

void Engine::Close() {
  if (done.load()) return;
  try {
    closeCmd command;
    auto answer = command.reply.get_future();
    engineCommand posted(std::move(command));
    if (!cmds.post(posted)) return;  // the loop has ended meanwhile
    // Answered by the loop after shutdown, or as closed if the loop ended before it.
    answer.wait();
    return;
  } catch (...) {
    // No memory for a close record: the loop's own stop request shuts it down the same
    // way, and the promise holds as well once the loop has ended.
  }
  loopThread.request_stop();
  done.wait(false);
}

void Engine::run(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "corvane-engine");
  // Cancellation must also end a wait for room in the ring.
  std::stop_callback wakeOnStop(stop, [this] { cmds.wakeLoop(); });
  for (;;) {
    if (!playing) {
      auto command = cmds.take(stop);
      if (!command) {
        shutdown();
        break;
      }
      if (handleCommand(*command)) break;
      continue;
    }
    if (stop.stop_requested()) {
      shutdown();
      break;
    }
    if (drainCommands()) break;
    if (!playing) continue;
    try {
      outputStep();
    } catch (...) {
      // A chunk that could not be made (nothing in it allocates but a log line) is made
      // again on the next pass; the loop, and the answers to commands, go on.
    }
  }
  cmds.closeAndAnswerRest();
  done.store(true);
  done.notify_all();
}

bool Engine::handleCommand(engineCommand& command) {
  return std::visit(
      [this](auto& cmd) -> bool {
        using Cmd = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<Cmd, closeCmd>) {
          shutdown();
          cmd.reply.set_value();
          return true;
        } else if constexpr (std::is_same_v<Cmd, exportSnapshotCmd>) {
          try {
            cmd.reply.set_value(exportSnapshot());
          } catch (...) {
            cmd.reply.set_value(std::unexpected(errorFromCurrentException()));
          }
          return false;
        } else {
          Status result;
          try {
            if constexpr (std::is_same_v<Cmd, loadSessionCmd>) {
              result = loadSession(cmd.session);
            } else if constexpr (std::is_same_v<Cmd, playCmd>) {
              result = play();
            } else if constexpr (std::is_same_v<Cmd, pauseCmd>) {
              result = pause();
            } else if constexpr (std::is_same_v<Cmd, stopCmd>) {
              result = stop();
            } else if constexpr (std::is_same_v<Cmd, seekCmd>) {
              result = seek(cmd.frame);
            } else if constexpr (std::is_same_v<Cmd, setMuteCmd>) {
              result = setMute(cmd.trackID, cmd.muted);
            } else if constexpr (std::is_same_v<Cmd, setGainCmd>) {
              result = setGain(cmd.trackID, cmd.gain);
            } else if constexpr (std::is_same_v<Cmd, setSoloCmd>) {
              result = setSolo(cmd.trackID, cmd.soloed);
            } else if constexpr (std::is_same_v<Cmd, setPanCmd>) {
              result = setPan(cmd.trackID, cmd.pan);
            } else if constexpr (std::is_same_v<Cmd, setLowShelfCmd>) {
              result = setBand(kLowShelfBand, cmd);
            } else if constexpr (std::is_same_v<Cmd, setMidPeakCmd>) {
              result = setBand(kMidPeakBand, cmd);
            } else if constexpr (std::is_same_v<Cmd, loopCmd>) {
              result = changeLoop(cmd);
            } else if constexpr (std::is_same_v<Cmd, tempoCmd>) {
              result = changeTempo(cmd);
            } else if constexpr (std::is_same_v<Cmd, practiceCmd>) {
              result = changePractice(cmd);
            } else {
              static_assert(std::is_same_v<Cmd, setHighShelfCmd>);
              result = setBand(kHighShelfBand, cmd);
            }
          } catch (...) {
            result = std::unexpected(errorFromCurrentException());
          }
          cmd.reply.set_value(std::move(result));
          return false;
        }
      },
      command);
}

bool Engine::drainCommands() {
  while (auto command = cmds.tryTake()) {
    if (handleCommand(*command)) return true;
  }
  return false;
}

Status Engine::loadSession(const SessionData* session) {
  if (session == nullptr || session->Tracks.empty()) return fail("session is empty");
  if (auto shape = checkSessionShape(*session); !shape) return shape;
  if (auto ready = ensureOutput(session->SampleRate); !ready) return ready;

  // Everything that can fail is built before anything is replaced, so a failed load
  // leaves the session, the transport and the published state as they were.
  std::vector<std::unique_ptr<trackRuntime>> loaded;
  loaded.reserve(session->Tracks.size());
  for (const StemData& stem : session->Tracks) {
    loaded.push_back(std::make_unique<trackRuntime>(stem));
  }
  std::vector<std::unique_ptr<trackRuntime>> previous = std::exchange(tracks, std::move(loaded));
  const bool wasPlaying = std::exchange(playing, false);
  const bool wasPending = std::exchange(startPending, false);
  const std::int64_t previousPosition = std::exchange(position, 0);
  MixerState next;
  std::vector<double> peaks;
  try {
    next = buildState();
    peaks.assign(tracks.size(), 0.0);
    meter.resize(tracks.size());  // changes nothing when it fails
  } catch (...) {
    tracks = std::move(previous);
    playing = wasPlaying;
    startPending = wasPending;
    position = previousPosition;
    throw;
  }

  trackPeaks = std::move(peaks);
  // A load while playing leaves the transport stopped, as stop does; the A-B loop
  // belonged to the old song.
  stopPlaybackHardware();
  stream->Reset();
  loopRange = LoopState{};
  trainerPasses.reset();
  {
    support::WriterLock lock(stateMu);
    state = std::move(next);
    publishedLoop = loopRange;
  }
  return {};
}

Status Engine::setMute(std::int64_t trackID, bool muted) {
  auto track = trackByID(trackID);
  if (!track) return std::unexpected(track.error());
  (*track)->muted = muted;
  updateTrackState(trackID);
  return {};
}

Status Engine::setGain(std::int64_t trackID, double gain) {
  auto track = trackByID(trackID);
  if (!track) return std::unexpected(track.error());
  (*track)->gain = gain;  // unchecked: the gain is the caller's to choose
  updateTrackState(trackID);
  return {};
}

Status Engine::setSolo(std::int64_t trackID, bool soloed) {
  auto track = trackByID(trackID);
  if (!track) return std::unexpected(track.error());
  (*track)->soloed = soloed;
  updateTrackState(trackID);
  return {};
}

Status Engine::setPan(std::int64_t trackID, double pan) {
  if (std::isnan(pan)) return fail("pan is not a number");
  auto track = trackByID(trackID);
  if (!track) return std::unexpected(track.error());
  (*track)->pan = clampPan(pan);
  updateTrackState(trackID);
  return {};
}

Result<trackRuntime*> Engine::trackByID(std::int64_t trackID) {
  for (auto& track : tracks) {
    if (track->ID == trackID) return track.get();
  }
  return fail("track " + std::to_string(trackID) + " not found");
}

void Engine::shutdown() {
  stopPlaybackHardware();
  if (player) player->close();
  if (stream) stream->Close();
}

std::int64_t Engine::sessionFrames() const {
  return tracks.empty() ? 0 : tracks.front()->Frames;
}

MixerState Engine::buildState() const {
  MixerState next;
  next.Ready = !tracks.empty();
  next.Playing = playing;
  if (!tracks.empty()) {
    next.SampleRate = tracks.front()->SampleRate;
    next.Frames = tracks.front()->Frames;
  }
  next.Position = position;
  next.Tracks.reserve(tracks.size());
  for (const auto& track : tracks) {
    next.Tracks.push_back(TrackState{
        .ID = track->ID,
        .Name = track->Name,
        .Path = track->Path,
        .Muted = track->muted,
        .Gain = track->gain,
        .Frames = track->Frames,
        .Waveform = std::make_shared<const std::vector<double>>(track->Waveform),
        .Soloed = track->soloed,
        .Pan = track->pan,
    });
  }
  return next;
}

void Engine::publishWholeState() {
  MixerState next = buildState();
  support::WriterLock lock(stateMu);
  state = std::move(next);
}

// The audible position is worked out before the state lock is taken: it asks the player
// and the ring, and readers of the state must never wait on either.
void Engine::updateTransportState() {
  const std::int64_t audible = actualPlaybackPositionFrames();
  const bool moveHeard = trainerMoveHeard();
  support::WriterLock lock(stateMu);
  if (moveHeard) publishTrainerMoveLocked();
  state.Ready = !tracks.empty();
  state.Playing = playing;
  state.Position = audible;
  state.SampleRate = tracks.empty() ? 0 : tracks.front()->SampleRate;
  state.Frames = sessionFrames();
}

void Engine::updateTrackState(std::int64_t trackID) {
  const std::int64_t audible = actualPlaybackPositionFrames();  // before the lock, as above
  support::WriterLock lock(stateMu);
  trackRuntime* track = nullptr;
  for (auto& candidate : tracks) {
    if (candidate->ID == trackID) {
      track = candidate.get();
      break;
    }
  }
  TrackState* published = nullptr;
  for (auto& candidate : state.Tracks) {
    if (candidate.ID == trackID) {
      published = &candidate;
      break;
    }
  }
  if (track == nullptr || published == nullptr) return;
  published->Muted = track->muted;
  published->Gain = track->gain;
  published->Soloed = track->soloed;
  published->Pan = track->pan;
  state.Playing = playing;
  state.Position = audible;
}

}  // namespace corvane::audioengine
