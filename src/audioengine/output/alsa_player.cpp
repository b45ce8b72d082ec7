#include "audioengine/output/alsa_player.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "audioengine/output/player_ring.h"
#include "support/file_descriptor.h"
#include "support/log.h"
#include "support/text.h"
#include "support/thread_safety.h"

namespace corvane::audioengine {
namespace {

using support::Error;
using Clock = std::chrono::steady_clock;

// A suspended device is asked to resume this many times, this far apart, before it is
// prepared afresh instead.
constexpr int kResumeAttempts = 10;
constexpr std::chrono::milliseconds kResumePause{100};
// How long a closed player's thread may spend in one device call before its owner goes
// without it.
constexpr std::chrono::milliseconds kGivenUpAfter{50};

// Where the player stands, as its owner's commands and the device left it.
struct Stopped {};  // not started yet, or paused
struct Started {};  // the thread feeds the device
struct Failed {     // the device failed: nothing plays any more
  Error error;
};
struct Closed {  // closed by the owner; a failure of the device, before or after, is kept
  std::optional<Error> failure;
};

// What the player's thread is doing, as far as its owner needs to know.
struct Working {};  // between calls
struct InDeviceCall {
  const char* what;  // the call under way
  Clock::time_point since;
};
struct InSourceRead {};
struct Ended {};  // the thread has returned

struct PlayerState {
  std::variant<Stopped, Started, Failed, Closed> phase;
  std::variant<Working, InDeviceCall, InSourceRead, Ended> activity;
  // Halts asked for by commands, and those the thread has carried out on the device.
  std::uint64_t haltsAsked = 0;
  std::uint64_t haltsDone = 0;
  bool sourceEnded = false;  // the source is closed: a pull gave nothing

  bool started() const { return std::holds_alternative<Started>(phase); }
  bool closed() const { return std::holds_alternative<Closed>(phase); }
  bool haltPending() const { return haltsAsked != haltsDone; }
  const Error* failure() const {
    if (const auto* failed = std::get_if<Failed>(&phase)) return &failed->error;
    if (const auto* closed = std::get_if<Closed>(&phase); closed && closed->failure) {
      return &*closed->failure;
    }
    return nullptr;
  }
};

// What the owner and the player's thread share, guarded by `mu_`; the thread holds no
// lock while it calls into the device or reads from the source, and commands only change
// the state and wake the thread, which acts on the device itself.
// The thread keeps the playback alive (it holds a share of it), so an owner that goes
// while the thread waits in a device call leaves it behind instead of waiting for it.
class Playback {
 public:
  Playback(std::shared_ptr<AlsaDevice> device, DeviceClaim claim, ByteSource& source)
      : device_(std::move(device)),
        claim_(std::move(claim)),
        source_(source),
        frameBytes_(device_->frameBytes()),
        wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        ring_(kAlsaDefaultPlayerBufferBytes) {
    if (!wakeFd_) {
      state_.phase = Failed{Error("audio player: create wake-up event: " + alsaText(-errno))};
    }
  }

  bool usable() const { return wakeFd_.get() >= 0; }

  std::optional<Error> error() const EXCLUDES(mu_) {
    support::MutexLock lock(mu_);
    if (const Error* failure = state_.failure()) return *failure;
    const auto* call = std::get_if<InDeviceCall>(&state_.activity);
    if (call != nullptr && Clock::now() - call->since > kAlsaStuckAfter) {
      return Error("audio device failed: " + std::string(call->what) + ": no answer for over " +
                   std::to_string(kAlsaStuckAfter.count()) + " s");
    }
    return std::nullopt;
  }

  bool setBufferSize(std::int64_t bytes) EXCLUDES(mu_) {
    support::MutexLock lock(mu_);
    const std::int64_t size = std::max(frameBytes_, bytes - bytes % frameBytes_);
    try {
      ring_.resize(size);
    } catch (const std::exception&) {  // bad_alloc, or length_error for absurd sizes
      return false;
    }
    return true;
  }

  void start() EXCLUDES(mu_) {
    command([this]() REQUIRES(mu_) {
      if (std::holds_alternative<Stopped>(state_.phase)) state_.phase = Started{};
    });
  }
  // The device is halted by the thread, before it writes anything more.
  void pause() EXCLUDES(mu_) {
    command([this]() REQUIRES(mu_) {
      if (state_.started()) state_.phase = Stopped{};
      ++state_.haltsAsked;
    });
  }
  void reset() EXCLUDES(mu_) {
    command([this]() REQUIRES(mu_) {
      ring_.clear();
      ++state_.haltsAsked;
    });
  }
  void close() EXCLUDES(mu_) {
    command([this]() REQUIRES(mu_) {
      if (!state_.closed()) {
        const Error* failure = state_.failure();
        state_.phase = Closed{failure ? std::optional<Error>(*failure) : std::nullopt};
      }
      ++state_.haltsAsked;
    });
  }

  std::int64_t unplayedBytes() const EXCLUDES(mu_) {
    support::MutexLock lock(mu_);
    return ring_.held();
  }

  // Waits until the thread has ended, or has waited in one device call for longer than a
  // device that answers ever takes (it then returns to a closed playback and ends without
  // touching the source); true when it has ended.
  bool waitLeft() EXCLUDES(mu_) {
    support::MutexLock lock(mu_);
    for (;;) {
      if (std::holds_alternative<Ended>(state_.activity)) return true;
      const auto* call = std::get_if<InDeviceCall>(&state_.activity);
      if (call != nullptr && Clock::now() - call->since > kGivenUpAfter) return false;
      cond_.wait_for(mu_, std::chrono::milliseconds(5));
    }
  }

  void run() EXCLUDES(mu_) {
    try {
      loop();
    } catch (const std::exception&) {
      // Only the scratch buffers allocate here; without them the player cannot go on.
      fail("pull", -ENOMEM);
    }
    support::MutexLock lock(mu_);
    state_.activity = Ended{};
    cond_.notify_all();
  }

 private:
  template <typename Change>
  void command(Change&& change) EXCLUDES(mu_) {
    {
      support::MutexLock lock(mu_);
      change();
    }
    wake();
  }

  void wake() {
    cond_.notify_all();
    if (wakeFd_) {
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t ignored = ::write(wakeFd_.get(), &one, sizeof one);
    }
  }

  // Runs one call into the device, marked so that a call that never returns is seen.
  template <typename Call>
  auto device(const char* what, Call&& call) EXCLUDES(mu_) {
    {
      support::MutexLock lock(mu_);
      state_.activity = InDeviceCall{what, Clock::now()};
    }
    cond_.notify_all();
    auto result = call();
    support::MutexLock lock(mu_);
    state_.activity = Working{};
    return result;
  }

  bool failed() const EXCLUDES(mu_) {
    support::MutexLock lock(mu_);
    return state_.failure() != nullptr;
  }

  // Records the failure that ends the player; the log line is written after the lock.
  void fail(const char* what, int err) noexcept EXCLUDES(mu_) {
    std::optional<Error> error;
    try {
      error.emplace("audio device failed: " + std::string(what) + ": " + alsaText(err));
    } catch (...) {
      // Without memory for its text the failure still ends the player.
    }
    {
      support::MutexLock lock(mu_);
      if (state_.failure() != nullptr) return;
      Error failure = error ? *error : Error("audio device failed");
      if (auto* closed = std::get_if<Closed>(&state_.phase)) {
        closed->failure = std::move(failure);
      } else {
        state_.phase = Failed{std::move(failure)};
      }
    }
    cond_.notify_all();
    if (error) {
      device_->fail(*error);
      support::logLine("audioengine: " + error->message());
    }
  }

  // Nothing queued in the device is heard any more, and the device is ready for the
  // next write. Skipped once the device has failed: a dead sound server would only fail
  // again, and the failure is already on record.
  void haltDevice() EXCLUDES(mu_) {
    if (failed()) return;
    snd_pcm_t* pcm = device_->pcm();
    const snd_pcm_state_t state = device("state", [&] { return snd_pcm_state(pcm); });
    if (state == SND_PCM_STATE_PREPARED) return;
    if (state != SND_PCM_STATE_SETUP) {
      const int err = device("stop", [&] { return snd_pcm_drop(pcm); });
      if (err < 0 && err != -EBADFD) {
        fail("stop", err);
        return;
      }
    }
    const int err = device("prepare", [&] { return snd_pcm_prepare(pcm); });
    if (err < 0) fail("prepare", err);
  }

  // A suspended device is resumed, a bounded number of times, each wait cut short by a
  // command; one that stays suspended is prepared afresh (its audio is dropped).
  void resumeDevice() EXCLUDES(mu_) {
    snd_pcm_t* pcm = device_->pcm();
    int err = -EAGAIN;
    for (int attempt = 0; attempt < kResumeAttempts && err == -EAGAIN; ++attempt) {
      err = device("resume", [&] { return snd_pcm_resume(pcm); });
      if (err != -EAGAIN) break;
      support::MutexLock lock(mu_);
      const std::uint64_t halts = state_.haltsAsked;
      if (cond_.wait_for(mu_, kResumePause, [&]() REQUIRES(mu_) {
            return state_.closed() || state_.haltsAsked != halts;
          })) {
        return;  // the command's halt prepares the device
      }
    }
    if (err < 0) err = device("prepare", [&] { return snd_pcm_prepare(pcm); });
    if (err < 0) fail("resume", err);
  }

  // An underrun or a suspend is recovered and playback goes on; anything else ends the
  // player.
  void recover(const char* what, int err) EXCLUDES(mu_) {
    if (err == -EAGAIN) return;
    if (err == -ESTRPIPE) {
      resumeDevice();
      return;
    }
    // Without a suspend among them, the errors snd_pcm_recover takes never make it sleep.
    const int recovered =
        device("recover", [&] { return snd_pcm_recover(device_->pcm(), err, 1); });
    if (recovered < 0) fail(what, recovered);
  }

  // Writes what the device has room for, from a copy of the ring's oldest bytes. Returns
  // false when the device has no room for the next piece, so that the caller waits.
  bool feedDevice(std::vector<std::uint8_t>& scratch) EXCLUDES(mu_) {
    std::int64_t heldFrames = 0;
    std::uint64_t halts = 0;
    {
      support::MutexLock lock(mu_);
      if (!state_.started() || state_.haltPending()) return true;
      heldFrames = ring_.held() / frameBytes_;
      halts = state_.haltsAsked;
    }
    if (heldFrames == 0) return true;
    snd_pcm_t* pcm = device_->pcm();
    const snd_pcm_sframes_t avail = device("query", [&] { return snd_pcm_avail_update(pcm); });
    if (avail < 0) {
      recover("query", static_cast<int>(avail));
      return true;
    }
    // A device that has not started yet is filled to the brim, which starts it. A running
    // one gets whole periods at a time, which keeps the wake-ups few; less only when less
    // is held.
    const bool prepared =
        device("state", [&] { return snd_pcm_state(pcm); }) == SND_PCM_STATE_PREPARED;
    const auto wanted = prepared
                            ? 1
                            : std::min<std::int64_t>(
                                  heldFrames, static_cast<std::int64_t>(device_->periodFrames()));
    if (avail < wanted) return false;
    std::int64_t frames = 0;
    {
      support::MutexLock lock(mu_);
      if (state_.closed() || state_.haltsAsked != halts) return true;
      frames = std::min<std::int64_t>(avail, ring_.held() / frameBytes_);
      if (frames == 0) return true;
      const auto bytes = static_cast<std::size_t>(frames * frameBytes_);
      if (scratch.size() < bytes) scratch.resize(bytes);
      ring_.copyFront(scratch.data(), frames * frameBytes_);
    }
    const snd_pcm_sframes_t written = device("write", [&] {
      return snd_pcm_writei(pcm, scratch.data(), static_cast<snd_pcm_uframes_t>(frames));
    });
    if (written < 0) {
      if (written == -EAGAIN) return false;
      recover("write", static_cast<int>(written));
      return true;
    }
    support::MutexLock lock(mu_);
    // After a halt meanwhile the device drops what was written, and the ring keeps it (a
    // pause) or has been emptied (a reset) as the command left it.
    if (state_.haltsAsked == halts) ring_.drop(static_cast<std::int64_t>(written) * frameBytes_);
    return written > 0;
  }

  // Starts a device that holds audio but has not reached its start threshold.
  void startDevice() EXCLUDES(mu_) {
    if (failed()) return;
    snd_pcm_t* pcm = device_->pcm();
    if (device("state", [&] { return snd_pcm_state(pcm); }) != SND_PCM_STATE_PREPARED) return;
    const snd_pcm_sframes_t avail = device("query", [&] { return snd_pcm_avail_update(pcm); });
    if (avail < 0) {
      recover("query", static_cast<int>(avail));
      return;
    }
    if (static_cast<snd_pcm_uframes_t>(avail) >= device_->bufferFrames()) return;
    const int err = device("start", [&] { return snd_pcm_start(pcm); });
    if (err < 0) recover("start", err);
  }

  // Pulls once from the source without holding the lock, which is held on entry and on
  // return. The bytes become ours (the ring's) in the same step in which the source lets
  // them go, so they are always counted in one place and never in both.
  void pull(std::vector<std::uint8_t>& scratch) REQUIRES(mu_) {
    const std::int64_t room = ring_.room();
    if (static_cast<std::int64_t>(scratch.size()) < room) {
      scratch.resize(static_cast<std::size_t>(room));
    }
    state_.activity = InSourceRead{};
    mu_.unlock();
    const Pull pulled =
        source_.Read(std::span<std::uint8_t>(scratch.data(), static_cast<std::size_t>(room)));
    mu_.lock();
    state_.activity = Working{};
    cond_.notify_all();
    if (pulled.bytes <= 0) {
      state_.sourceEnded = true;
      return;
    }
    if (state_.closed()) return;
    // The ring may have shrunk meanwhile; it never holds more than its size. What does
    // not fit stays in the source for the next pull.
    const std::int64_t take = std::min(pulled.bytes, ring_.room());
    // Refused when the source was emptied since the read: the bytes are of a halted
    // stretch of audio.
    if (take <= 0 || !source_.Take(pulled, take)) return;
    ring_.append(scratch.data(), take);
  }

  // Waits, holding no lock, until the device has room or a command arrives.
  void waitForDevice(std::vector<pollfd>& fds) EXCLUDES(mu_) {
    snd_pcm_t* pcm = device_->pcm();
    const int count = device("poll", [&] { return snd_pcm_poll_descriptors_count(pcm); });
    if (count < 0) {
      fail("poll", count);
      return;
    }
    fds.resize(static_cast<std::size_t>(count) + 1);
    const int filled = device("poll", [&] {
      return snd_pcm_poll_descriptors(pcm, fds.data(), static_cast<unsigned>(count));
    });
    if (filled < 0) {
      fail("poll", filled);
      return;
    }
    fds[static_cast<std::size_t>(filled)] = pollfd{wakeFd_.get(), POLLIN, 0};
    // The timeout only bounds how long a device that stopped signalling goes unnoticed.
    const int ready = ::poll(fds.data(), static_cast<nfds_t>(filled) + 1, 100);
    if (fds[static_cast<std::size_t>(filled)].revents != 0) {
      std::uint64_t value = 0;
      [[maybe_unused]] ssize_t ignored = ::read(wakeFd_.get(), &value, sizeof value);
    }
    if (ready <= 0 || filled == 0) return;
    {
      support::MutexLock lock(mu_);
      if (state_.closed() || state_.failure() != nullptr) return;
    }
    unsigned short revents = 0;
    device("poll", [&] {
      return snd_pcm_poll_descriptors_revents(pcm, fds.data(), static_cast<unsigned>(filled),
                                              &revents);
    });
    if ((revents & POLLERR) == 0) return;
    // The device reports an error state; the next write or query recovers or fails.
    const snd_pcm_state_t state = device("state", [&] { return snd_pcm_state(pcm); });
    if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SUSPENDED) {
      recover("recover", state == SND_PCM_STATE_XRUN ? -EPIPE : -ESTRPIPE);
    } else if (state == SND_PCM_STATE_DISCONNECTED) {
      fail("wait", -ENODEV);
    }
  }

  // Everything pulled goes to the device before the next pull: a Read may block (the
  // source runs dry, or its end has come) and must not strand audio in the ring meanwhile.
  void loop() EXCLUDES(mu_) {
    std::vector<std::uint8_t> pulled, written;
    std::vector<pollfd> fds;
    support::UniqueLock lock(mu_);
    for (;;) {
      if (state_.haltPending()) {
        const std::uint64_t halts = state_.haltsAsked;
        lock.unlock();
        haltDevice();
        lock.lock();
        state_.haltsDone = halts;
        continue;
      }
      if (state_.closed()) return;
      if (!state_.started()) {
        cond_.wait(mu_);
        continue;
      }
      if (ring_.held() >= frameBytes_) {
        lock.unlock();
        if (!feedDevice(written)) waitForDevice(fds);
        lock.lock();
        continue;
      }
      // The pull may block: what the device holds must be heard meanwhile.
      lock.unlock();
      startDevice();
      lock.lock();
      // Paused, closed or failed meanwhile, or a halt is due (a pause always asks for one).
      if (state_.sourceEnded || !state_.started() || state_.haltPending()) {
        if (state_.sourceEnded && !state_.closed() && !state_.haltPending()) cond_.wait(mu_);
        continue;
      }
      pull(pulled);
    }
  }

  const std::shared_ptr<AlsaDevice> device_;
  const DeviceClaim claim_;
  ByteSource& source_;
  const std::int64_t frameBytes_;
  const support::FileDescriptor wakeFd_;

  mutable support::Mutex mu_;
  std::condition_variable_any cond_;
  PlayerRing ring_ GUARDED_BY(mu_);
  PlayerState state_ GUARDED_BY(mu_);
};

class AlsaPlayer final : public OutputPlayer {
 public:
  explicit AlsaPlayer(std::shared_ptr<Playback> playback) : playback_(std::move(playback)) {
    if (!playback_->usable()) return;
    // May throw; the playback, its descriptor and its claim then go with it.
    thread_ = std::thread([playback = playback_] { playback->run(); });
  }

  ~AlsaPlayer() override {
    close();
    if (!thread_.joinable()) return;
    // The thread may still be inside the source's Read; it returns once the source has
    // bytes or is closed, which its owner does when it closes its side (the engine closes
    // the stream buffer right after the player). A thread held in a device call is left
    // to finish on its own.
    if (playback_->waitLeft()) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

  std::optional<Error> error() const override { return playback_->error(); }
  bool setBufferSize(std::int64_t bytes) override { return playback_->setBufferSize(bytes); }
  void start() override { playback_->start(); }
  void pause() override { playback_->pause(); }
  void reset() override { playback_->reset(); }
  std::int64_t unplayedBytes() const override { return playback_->unplayedBytes(); }
  void close() override { playback_->close(); }

 private:
  std::shared_ptr<Playback> playback_;
  std::thread thread_;
};

// Reports why it could not play and does nothing else.
class FailedPlayer final : public OutputPlayer {
 public:
  explicit FailedPlayer(Error error) : error_(std::move(error)) {}
  std::optional<Error> error() const override { return error_; }
  bool setBufferSize(std::int64_t) override { return true; }
  void start() override {}
  void pause() override {}
  void reset() override {}
  std::int64_t unplayedBytes() const override { return 0; }
  void close() override {}

 private:
  Error error_;
};

}  // namespace

std::unique_ptr<OutputPlayer> makeAlsaPlayer(std::shared_ptr<AlsaDevice> device, DeviceClaim claim,
                                             ByteSource& source) {
  try {
    return std::make_unique<AlsaPlayer>(
        std::make_shared<Playback>(std::move(device), std::move(claim), source));
  } catch (const std::system_error& e) {
    return makeFailedAlsaPlayer(
        Error("audio player: start thread: " + support::lowerFirst(e.what())));
  }
}

std::unique_ptr<OutputPlayer> makeFailedAlsaPlayer(Error error) {
  return std::make_unique<FailedPlayer>(std::move(error));
}

}  // namespace corvane::audioengine
