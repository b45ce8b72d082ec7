#include "audioengine/output/alsa_player.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "audioengine/output/player_ring.h"
#include "support/file_descriptor.h"
#include "support/log.h"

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

// What the owner and the player's thread share. Everything below `mu_` is guarded by it;
// the thread holds no lock while it calls into the device or reads from the source, and
// commands only change the fields and wake the thread, which acts on the device itself.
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
    if (!wakeFd_) error_ = Error("audio player: create wake-up event: " + alsaText(-errno));
  }

  bool usable() const { return wakeFd_.get() >= 0; }

  std::optional<Error> error() const {
    std::lock_guard lock(mu_);
    if (error_) return error_;
    if (deviceCall_ != nullptr && Clock::now() - callSince_ > kAlsaStuckAfter) {
      return Error("audio device failed: " + std::string(deviceCall_) + ": no answer for over " +
                   std::to_string(kAlsaStuckAfter.count()) + " s");
    }
    return std::nullopt;
  }

  bool setBufferSize(std::int64_t bytes) {
    std::lock_guard lock(mu_);
    const std::int64_t size = std::max(frameBytes_, bytes - bytes % frameBytes_);
    try {
      ring_.resize(size);
    } catch (const std::exception&) {  // bad_alloc, or length_error for absurd sizes
      return false;
    }
    return true;
  }

  void start() {
    command([this] {
      if (closed_ || error_) return;
      started_ = true;
    });
  }
  // The device is halted by the thread, before it writes anything more.
  void pause() {
    command([this] {
      started_ = false;
      ++haltsAsked_;
    });
  }
  void reset() {
    command([this] {
      ring_.clear();
      ++haltsAsked_;
    });
  }
  void close() {
    command([this] {
      closed_ = true;
      started_ = false;
      ++haltsAsked_;
    });
  }

  std::int64_t unplayedBytes() const {
    std::lock_guard lock(mu_);
    return ring_.held();
  }

  // Waits until the thread has ended, or has waited in one device call for longer than a
  // device that answers ever takes (it then returns to a closed playback and ends without
  // touching the source); true when it has ended.
  bool waitLeft() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (exited_) return true;
      if (deviceCall_ != nullptr && !inSource_ && Clock::now() - callSince_ > kGivenUpAfter) {
        return false;
      }
      cond_.wait_for(lock, std::chrono::milliseconds(5));
    }
  }

  void run() {
    try {
      loop();
    } catch (const std::exception&) {
      // Only the scratch buffers allocate here; without them the player cannot go on.
      fail("pull", -ENOMEM);
    }
    std::lock_guard lock(mu_);
    exited_ = true;
    cond_.notify_all();
  }

 private:
  template <typename Change>
  void command(Change&& change) {
    {
      std::lock_guard lock(mu_);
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
  auto device(const char* what, Call&& call) {
    {
      std::lock_guard lock(mu_);
      deviceCall_ = what;
      callSince_ = Clock::now();
    }
    cond_.notify_all();
    auto result = call();
    std::lock_guard lock(mu_);
    deviceCall_ = nullptr;
    return result;
  }

  bool failed() const {
    std::lock_guard lock(mu_);
    return error_.has_value();
  }

  // Records the failure that ends the player; the log line is written after the lock.
  void fail(const char* what, int err) noexcept {
    std::optional<Error> error;
    try {
      error.emplace("audio device failed: " + std::string(what) + ": " + alsaText(err));
    } catch (...) {
      // Without memory for its text the failure still ends the player.
    }
    {
      std::lock_guard lock(mu_);
      if (error_) return;
      started_ = false;
      error_ = error ? *error : Error("audio device failed");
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
  void haltDevice() {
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
  void resumeDevice() {
    snd_pcm_t* pcm = device_->pcm();
    int err = -EAGAIN;
    for (int attempt = 0; attempt < kResumeAttempts && err == -EAGAIN; ++attempt) {
      err = device("resume", [&] { return snd_pcm_resume(pcm); });
      if (err != -EAGAIN) break;
      std::unique_lock lock(mu_);
      const std::uint64_t halts = haltsAsked_;
      if (cond_.wait_for(lock, kResumePause, [&] { return closed_ || haltsAsked_ != halts; })) {
        return;  // the command's halt prepares the device
      }
    }
    if (err < 0) err = device("prepare", [&] { return snd_pcm_prepare(pcm); });
    if (err < 0) fail("resume", err);
  }

  // An underrun or a suspend is recovered and playback goes on; anything else ends the
  // player.
  void recover(const char* what, int err) {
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
  bool feedDevice(std::vector<std::uint8_t>& scratch) {
    std::int64_t heldFrames = 0;
    std::uint64_t halts = 0;
    {
      std::lock_guard lock(mu_);
      if (closed_ || !started_ || error_ || haltsAsked_ != haltsDone_) return true;
      heldFrames = ring_.held() / frameBytes_;
      halts = haltsAsked_;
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
      std::lock_guard lock(mu_);
      if (closed_ || haltsAsked_ != halts) return true;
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
    std::lock_guard lock(mu_);
    // After a halt meanwhile the device drops what was written, and the ring keeps it (a
    // pause) or has been emptied (a reset) as the command left it.
    if (haltsAsked_ == halts) ring_.drop(static_cast<std::int64_t>(written) * frameBytes_);
    return written > 0;
  }

  // Starts a device that holds audio but has not reached its start threshold.
  void startDevice() {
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

  // Pulls once from the source without holding the lock; the lock is held on entry and
  // on return. The bytes become ours (the ring's) in the same step in which the source
  // lets them go, so they are always counted in one place and never in both.
  void pullLocked(std::unique_lock<std::mutex>& lock, std::vector<std::uint8_t>& scratch) {
    const std::int64_t room = ring_.room();
    if (static_cast<std::int64_t>(scratch.size()) < room) {
      scratch.resize(static_cast<std::size_t>(room));
    }
    inSource_ = true;
    lock.unlock();
    const Pull pulled =
        source_.Read(std::span<std::uint8_t>(scratch.data(), static_cast<std::size_t>(room)));
    lock.lock();
    inSource_ = false;
    cond_.notify_all();
    if (pulled.bytes <= 0) {
      sourceEnded_ = true;
      return;
    }
    if (closed_) return;
    // The ring may have shrunk meanwhile; it never holds more than its size. What does
    // not fit stays in the source for the next pull.
    const std::int64_t take = std::min(pulled.bytes, ring_.room());
    // Refused when the source was emptied since the read: the bytes are of a halted
    // stretch of audio.
    if (take <= 0 || !source_.Take(pulled, take)) return;
    ring_.append(scratch.data(), take);
  }

  // Waits, holding no lock, until the device has room or a command arrives.
  void waitForDevice(std::vector<pollfd>& fds) {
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
      std::lock_guard lock(mu_);
      if (closed_ || error_) return;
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
  void loop() {
    std::vector<std::uint8_t> pulled, written;
    std::vector<pollfd> fds;
    std::unique_lock lock(mu_);
    for (;;) {
      if (haltsAsked_ != haltsDone_) {
        const std::uint64_t halts = haltsAsked_;
        lock.unlock();
        haltDevice();
        lock.lock();
        haltsDone_ = halts;
        continue;
      }
      if (closed_) return;
      if (!started_ || error_) {
        cond_.wait(lock);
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
      if (sourceEnded_ || error_ || closed_ || haltsAsked_ != haltsDone_) {
        if (sourceEnded_ && !closed_ && haltsAsked_ == haltsDone_) cond_.wait(lock);
        continue;
      }
      pullLocked(lock, pulled);
    }
  }

  const std::shared_ptr<AlsaDevice> device_;
  const DeviceClaim claim_;
  ByteSource& source_;
  const std::int64_t frameBytes_;
  const support::FileDescriptor wakeFd_;

  mutable std::mutex mu_;
  std::condition_variable cond_;
  PlayerRing ring_;
  bool started_ = false;
  bool closed_ = false;
  bool sourceEnded_ = false;
  bool inSource_ = false;
  bool exited_ = false;
  // Halts asked for by commands, and those the thread has carried out on the device.
  std::uint64_t haltsAsked_ = 0;
  std::uint64_t haltsDone_ = 0;
  const char* deviceCall_ = nullptr;  // the device call under way, if any
  Clock::time_point callSince_;
  std::optional<Error> error_;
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
    return makeFailedAlsaPlayer(Error("audio player: start thread: " + lowerFirst(e.what())));
  }
}

std::unique_ptr<OutputPlayer> makeFailedAlsaPlayer(Error error) {
  return std::make_unique<FailedPlayer>(std::move(error));
}

}  // namespace corvane::audioengine
