// audioengine/: the engine itself at this folder's root (the engine and its commands,
// playback, the stream buffer, the published state and its JSON, the export snapshot, the
// renderer and the export), over its rooms: session/ (stems, sessions, settings, mix
// files), wav/ (WAV files), dsp/ (the signal path) and output/ (the sound output). No
// room includes the root, nor a room above its own.
//
// The engine: the one owner of the loaded tracks, their settings and filters, the
// transport and the sound output. A single loop thread carries out every change, one
// command at a time; other threads post commands and wait for their own reply, or read
// the last published MixerState.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "audioengine/dsp/click_track.h"
#include "audioengine/dsp/equaliser.h"
#include "audioengine/dsp/levels.h"
#include "audioengine/dsp/tempo.h"
#include "audioengine/dsp/tempo_stage.h"
#include "audioengine/dsp/track_placement.h"
#include "audioengine/engine_commands.h"
#include "audioengine/export_snapshot.h"
#include "audioengine/mixed_runs.h"
#include "audioengine/output/sound_output.h"
#include "audioengine/output_ledger.h"
#include "audioengine/session/loop_range.h"
#include "audioengine/session/practice.h"
#include "audioengine/session/stem_data.h"
#include "audioengine/state_model.h"
#include "audioengine/stream_buffer.h"
#include "support/error.h"
#include "support/thread_safety.h"

namespace corvane::audioengine {

// One loaded track: its stem, its settings and its six filter sections.
struct trackRuntime : StemData {
  bool muted = false;
  double gain = 1.0;
  bool soloed = false;
  double pan = 0;  // -1 (left) to 1 (right)
  Biquad LowShelf, MidPeak, HighShelf;
  Biquad lowShelfRight, midPeakRight, highShelfRight;
  atomicEQBandParams lowShelfParams, midPeakParams, highShelfParams;
  // Each band as last asked for, before its clamp; none until the band is first set.
  std::optional<EQBandParams> lowShelfSent, midPeakSent, highShelfSent;

  explicit trackRuntime(const StemData& stem) : StemData(stem) {}
};

// One equaliser band as the engine applies it: which band it is (its clamp and design),
// and where a track keeps the band's two sections and its holder. The three bands differ
// in nothing else.
struct eqBand {
  EQBand kind;
  Biquad trackRuntime::*left;
  Biquad trackRuntime::*right;
  atomicEQBandParams trackRuntime::*params;
  std::optional<EQBandParams> trackRuntime::*sent;
};

extern const eqBand kLowShelfBand;
extern const eqBand kMidPeakBand;
extern const eqBand kHighShelfBand;

class Engine {
 public:
  // Frames mixed per output step, its bytes (stereo, 16-bit), the ring's capacity and the
  // player's buffer, which is also the start threshold.
  static constexpr std::int64_t kChunkFrames = 1024;
  static constexpr std::int64_t kChunkBytes = kChunkFrames * 4;
  static constexpr std::int64_t kStreamCapacityBytes = 8 * kChunkBytes;
  static constexpr std::int64_t kPlayerBufferBytes = 2 * kChunkBytes;

  // Publishes the empty state and starts the loop. No output is opened until the first
  // load; `makeOutput` opens it then. Cancelling `lifetime` ends the loop (as a close).
  Engine(std::stop_token lifetime, OutputFactory makeOutput);
  // Closes the engine if that has not happened and waits for the loop to end.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Each posts its command and waits for the answer. After the loop has ended they
  // answer "engine is closed" at once.
  support::Status LoadSession(const SessionData* session);
  support::Status Play();
  support::Status Pause();
  support::Status Stop();
  support::Status Seek(std::int64_t frame);
  support::Status SetMute(std::int64_t trackID, bool muted);
  support::Status SetGain(std::int64_t trackID, double gain);
  support::Status SetLowShelf(std::int64_t trackID, double freq, double gainDB, double q);
  support::Status SetMidPeak(std::int64_t trackID, double freq, double gainDB, double q);
  support::Status SetHighShelf(std::int64_t trackID, double freq, double gainDB, double q);
  // While any track is soloed only soloed tracks are heard; a load clears every solo.
  support::Status SetSolo(std::int64_t trackID, bool soloed);
  // Clamped to [-1, 1]; a pan that is not a number is refused.
  support::Status SetPan(std::int64_t trackID, double pan);
  support::Result<audioengine::ExportSnapshot> ExportSnapshot();
  // The A-B loop (loop_commands.cpp): the marks set an end at the frame being heard; a
  // new load clears the loop. Each waits for its answer, as the commands above.
  support::Status SetLoopStart();
  support::Status SetLoopEnd();
  support::Status SetLoop(std::int64_t start, std::int64_t end);
  support::Status SetLooping(bool on);
  support::Status ClearLoop();
  // Speed and key (tempo_commands.cpp): a value out of range is refused; a change while
  // playing is heard from the stretcher's next block on, after the audio already queued.
  // Played from a start point (Play, a seek) at speed 1 and key 0, no stretcher is in the
  // path. A new load keeps them.
  support::Status SetSpeed(double speed);
  support::Status SetKey(double semitones);
  support::Status SetTempo(TempoSettings tempo);
  // The published speed and key, as State publishes the rest.
  TempoSettings Tempo() const EXCLUDES(stateMu);
  // The practice settings (practice_commands.cpp): the song's tempo, the count-in and the
  // speed trainer. A value out of range is refused and changes nothing; a new load keeps
  // them. Each waits for its answer, as the commands above.
  support::Status SetSongTempo(double bpm);
  support::Status SetCountIn(CountInSettings countIn);
  support::Status SetTrainer(TrainerSettings trainer);
  support::Status SetPractice(PracticeSettings practice);
  // The published practice settings.
  PracticeSettings Practice() const EXCLUDES(stateMu);
  // How many times the engine has moved the published speed by itself (the trainer
  // starting its run, or moving on at a seam once that is heard): a reader that saw
  // another count knows the speed changed without being asked to.
  std::uint64_t TrainerMoves() const EXCLUDES(stateMu);
  // The levels heard in the last moment (silent while not playing), with every track's
  // solo and pan. Never waits for the loop.
  LevelReport Levels() EXCLUDES(stateMu);
  // Puts the clip light out; the next clipped chunk heard lights it again.
  void ResetClip();
  // A copy of the published state; keeps working after the loop has ended.
  MixerState State() const EXCLUDES(stateMu);
  // The published A-B loop, as State publishes the rest.
  LoopState Loop() const EXCLUDES(stateMu);
  // Halts and closes the output and ends the loop; returns at once when already ended.
  void Close();

 private:
  template <typename Cmd, typename Reply>
  Reply call(Cmd command);

  // The loop and its commands (engine.cpp).
  void run(std::stop_token stop);
  bool handleCommand(engineCommand& command);
  bool drainCommands();
  support::Status loadSession(const SessionData* session);
  support::Status setMute(std::int64_t trackID, bool muted);
  support::Status setGain(std::int64_t trackID, double gain);
  support::Status setSolo(std::int64_t trackID, bool soloed);
  support::Status setPan(std::int64_t trackID, double pan);
  support::Result<trackRuntime*> trackByID(std::int64_t trackID);
  void shutdown();
  std::int64_t sessionFrames() const;

  // Publication (engine.cpp).
  MixerState buildState() const;
  void publishWholeState() EXCLUDES(stateMu);
  void updateTransportState() EXCLUDES(stateMu);
  void updateTrackState(std::int64_t trackID) EXCLUDES(stateMu);

  // The sound path (playback.cpp).
  support::Status ensureOutput(std::int64_t sampleRate);
  support::Status play();
  support::Status pause();
  support::Status stop();
  support::Status seek(std::int64_t frame);
  void outputStep();
  void beginRun();
  std::int64_t nextOutputChunk();
  std::int64_t mixNextChunk();
  std::int64_t stretchNextChunk();
  struct songChunk {
    std::int64_t start = 0, frames = 0;
  };
  songChunk mixSongChunk();
  void finishPlayback();
  void stopPlaybackHardware();
  std::int64_t actualPlaybackPositionFrames() const;
  std::int64_t unheardSongFrames() const;
  std::int64_t queuedBytes() const;

  // Equaliser commands and the export snapshot (eq_commands.cpp). setLowShelf, setMidPeak
  // and setHighShelf are setBand over their band.
  support::Status setBand(const eqBand& band, const eqBandCmdFields& command);
  void resetEQState();
  audioengine::ExportSnapshot exportSnapshot() const EXCLUDES(stateMu);

  // The A-B loop's commands and its publication (loop_commands.cpp).
  support::Status changeLoop(const loopCmd& command);
  void publishLoop() EXCLUDES(stateMu);

  // Speed and key (tempo_commands.cpp).
  support::Status changeTempo(const tempoCmd& command) EXCLUDES(stateMu);

  // The count-in and the speed trainer (practice_commands.cpp).
  support::Status changePractice(const practiceCmd& command);
  void publishPractice();
  bool trainerApplies() const;
  void followTrainer();
  void loopChanged(const LoopState& before);
  void loopPassEnded();
  void beginCountIn();
  std::int64_t countInChunk();
  bool trainerMoveHeard() const;
  void publishTrainerMoveLocked() REQUIRES(stateMu);

  commandQueue cmds;
  std::atomic<bool> done{false};  // waited on by a Close that could not post its command
  // What other threads read: written by the loop under the lock, copied out under it.
  mutable support::SharedMutex stateMu;
  MixerState state GUARDED_BY(stateMu);
  LoopState publishedLoop GUARDED_BY(stateMu);

  OutputFactory makeOutput;
  std::unique_ptr<OutputContext> ctx;
  std::unique_ptr<streamBuffer> stream;
  std::unique_ptr<OutputPlayer> player;
  std::int64_t outputSampleRate = 0;  // the rate the output was opened for; fixed for good

  std::vector<std::unique_ptr<trackRuntime>> tracks;
  std::int64_t position = 0;
  bool playing = false;
  bool startPending = false;
  LoopState loopRange;  // the A-B loop
  mixedRuns mixed;      // what was mixed since the last halt, for the audible position
  outputLedger played;  // the song frames that each chunk sent to the output stands for
  TempoSettings tempo;  // as last set; published beside the state
  TempoSettings publishedTempo GUARDED_BY(stateMu);
  PracticeSettings practice;  // as last set; published beside the state
  PracticeSettings publishedPractice GUARDED_BY(stateMu);
  std::uint64_t trainerMoves GUARDED_BY(stateMu) = 0;  // published with the tempo
  // The clicks, made with the output for its rate, and the count-in being played: its
  // frames are sent before the song's, which waits at `position` meanwhile.
  std::unique_ptr<ClickTrack> clicks;
  struct countInRun {
    CountIn plan;
    std::int64_t sent = 0;
    bool active = false;
  } counting;
  // The loop's pass has ended with a count-in due before the next one: the loop's end plays
  // out whole (the stretcher flushed), then the clicks, then the loop's start.
  bool passCountInDue = false;
  // The trainer's run: the loop's passes played since it began; none while it is not
  // under way.
  std::optional<std::int64_t> trainerPasses;
  // Song frames mixed since the last halt, and the count at which the trainer's last move
  // is heard (its seam), to be published then.
  std::int64_t songFramesMixed = 0;
  std::optional<std::int64_t> trainerMoveHeardAt;
  // The stretcher's stage, made with the output for its rate; `stretching` while the
  // audio of the run since the last start point goes through it.
  std::unique_ptr<TempoStage> stretch;
  bool stretching = false;
  std::vector<double> stretchScratch;  // one chunk of the stretcher's output
  std::vector<double> mixScratch;
  std::vector<double> decodeScratch;  // one track's chunk, decoded from its stem
  std::vector<std::uint8_t> byteScratch;
  std::int64_t playerBufferBytes = 0;
  // One track's part of a chunk, mixed on its own to be measured, and each track's peak.
  std::vector<double> trackScratch;
  std::vector<double> trackPeaks;
  levelMeter meter;

  // Last: the loop starts once everything above exists, and the lifetime link is
  // dropped before the loop is joined.
  std::jthread loopThread;
  std::optional<std::stop_callback<std::function<void()>>> lifetimeLink;
};

}  // namespace corvane::audioengine
