// The command records that carry every change into the engine loop, each with its own
// one-shot reply, and the bounded queue they travel through.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <optional>
#include <stop_token>
#include <variant>

#include "audioengine/export_snapshot.h"
#include "audioengine/session/practice.h"
#include "audioengine/session/stem_data.h"
#include "support/error.h"
#include "support/thread_safety.h"

namespace corvane::audioengine {

class streamBuffer;

struct loadSessionCmd {
  const SessionData* session = nullptr;  // the caller waits for the reply, so it stays valid
  std::promise<support::Status> reply;
};
struct playCmd {
  std::promise<support::Status> reply;
};
struct pauseCmd {
  std::promise<support::Status> reply;
};
struct stopCmd {
  std::promise<support::Status> reply;
};
struct seekCmd {
  std::int64_t frame = 0;
  std::promise<support::Status> reply;
};
struct setMuteCmd {
  std::int64_t trackID = 0;
  bool muted = false;
  std::promise<support::Status> reply;
};
struct setGainCmd {
  std::int64_t trackID = 0;
  double gain = 1.0;
  std::promise<support::Status> reply;
};
struct setSoloCmd {
  std::int64_t trackID = 0;
  bool soloed = false;
  std::promise<support::Status> reply;
};
struct setPanCmd {
  std::int64_t trackID = 0;
  double pan = 0;
  std::promise<support::Status> reply;
};
struct eqBandCmdFields {
  std::int64_t trackID = 0;
  double freq = 0, gainDB = 0, q = 0;
};
struct setLowShelfCmd : eqBandCmdFields {
  std::promise<support::Status> reply;
};
struct setMidPeakCmd : eqBandCmdFields {
  std::promise<support::Status> reply;
};
struct setHighShelfCmd : eqBandCmdFields {
  std::promise<support::Status> reply;
};
struct exportSnapshotCmd {
  std::promise<support::Result<ExportSnapshot>> reply;
};
// Every change of the loop travels in one record; `op` says which.
enum class loopOp { markStart, markEnd, set, looping, clear };
struct loopCmd {
  loopOp op = loopOp::clear;
  std::int64_t start = 0, end = 0;  // for set
  bool on = false;                  // for looping
  std::promise<support::Status> reply;
};
// Every change of speed or key travels in one record; `op` says which.
enum class tempoOp { speed, key, both };
struct tempoCmd {
  tempoOp op = tempoOp::both;
  double speed = 1.0, key = 0.0;
  std::promise<support::Status> reply;
};
// Every change of the practice settings travels in one record: `op` says which part of
// `settings` is taken (all of it for an opened mix).
enum class practiceOp { songTempo, countIn, trainer, all };
struct practiceCmd {
  practiceOp op = practiceOp::all;
  PracticeSettings settings;
  std::promise<support::Status> reply;
};
struct closeCmd {
  std::promise<void> reply;
};

using engineCommand =
    std::variant<loadSessionCmd, playCmd, pauseCmd, stopCmd, seekCmd, setMuteCmd, setGainCmd,
                 setLowShelfCmd, setMidPeakCmd, setHighShelfCmd, exportSnapshotCmd, closeCmd,
                 setSoloCmd, setPanCmd, loopCmd, tempoCmd, practiceCmd>;

inline constexpr const char* kEngineClosedMessage = "engine is closed";

// Answers a command that the loop will never handle: "engine is closed" for those that
// reply with a value or error, the empty token for a close.
void answerClosed(engineCommand& command);

// A fixed ring of 32 commands: posters wait while it is full, the loop takes from it.
// Once closed (when the loop ends), posting fails at once and nothing is left waiting.
class commandQueue {
 public:
  static constexpr std::size_t kCapacity = 32;

  // Moves `command` in and returns true, or returns false (leaving it untouched) when the
  // queue is closed. Waits while the queue is full.
  bool post(engineCommand& command) EXCLUDES(mu);
  std::optional<engineCommand> tryTake() EXCLUDES(mu);
  // Waits for a command; empty when `stop` is requested first.
  std::optional<engineCommand> take(std::stop_token stop) EXCLUDES(mu);
  // Closes the queue and answers every command still in it as closed.
  void closeAndAnswerRest() EXCLUDES(mu);

  // The ring the loop waits on while playing; posting interrupts that wait so commands
  // are answered at once. Set once, by the loop, when the ring is made.
  void setWakeTarget(streamBuffer* target) { wakeTarget.store(target); }
  void wakeLoop();

 private:
  support::Mutex mu;
  std::condition_variable_any cond;
  std::array<std::optional<engineCommand>, kCapacity> ring GUARDED_BY(mu);
  std::size_t head GUARDED_BY(mu) = 0;
  std::size_t count GUARDED_BY(mu) = 0;
  bool closed GUARDED_BY(mu) = false;
  std::atomic<streamBuffer*> wakeTarget{nullptr};
};

}  // namespace corvane::audioengine
