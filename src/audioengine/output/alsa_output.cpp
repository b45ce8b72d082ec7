#include "audioengine/output/alsa_output.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/log.h"
#include "support/text.h"

namespace corvane::audioengine {
namespace {

using support::Error;
using support::Result;
using support::Status;

// The C library's texts begin with a capital ("Connection refused"); ours are lower case.
std::string lowerFirst(std::string text) {
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

std::string alsaText(int err) {
  return lowerFirst(snd_strerror(err));
}

// ALSA prints its own account of a failed open to standard error ("cannot find card",
// "Unknown PCM default", ...) on top of the error it returns, which we report ourselves.
void discardAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// The opened PCM and what every user of it must know. The context opens it on a thread of
// its own; the player plays through it. Whichever of them goes last closes it.
class AlsaDevice {
 public:
  explicit AlsaDevice(const OutputOptions& options)
      : options_(options), frameBytes_(2 * static_cast<std::int64_t>(options.channelCount)) {}

  ~AlsaDevice() {
    if (pcm_ != nullptr) snd_pcm_close(pcm_);
    // The PCM was opened from this tree of its own, so it goes only after the PCM.
    if (config_ != nullptr) snd_config_delete(config_);
    if (configUpdate_ != nullptr) snd_config_update_free(configUpdate_);
  }

  AlsaDevice(const AlsaDevice&) = delete;
  AlsaDevice& operator=(const AlsaDevice&) = delete;

  // Runs on the opening thread; always ends by marking the device ready.
  void open() {
    Status opened = support::fail("out of memory");
    try {
      opened = openPcm();
    } catch (const std::exception&) {
      // The texts of the errors are all that allocates; the failure stays on record.
    }
    std::lock_guard lock(mu_);
    if (!opened) error_ = opened.error();
    ready_ = true;
    readyCond_.notify_all();
  }

  void waitReady() {
    std::unique_lock lock(mu_);
    readyCond_.wait(lock, [this] { return ready_; });
  }

  std::optional<Error> error() const {
    std::lock_guard lock(mu_);
    return error_;
  }

  // A failure of the device after it opened: the first one is kept and reported from
  // then on.
  void fail(const Error& error) {
    std::lock_guard lock(mu_);
    if (!error_) error_ = error;
  }

  // Only one player at a time plays through the PCM.
  bool claim() { return !claimed_.exchange(true); }
  void release() { claimed_.store(false); }

  snd_pcm_t* pcm() const { return pcm_; }
  std::int64_t frameBytes() const { return frameBytes_; }
  snd_pcm_uframes_t periodFrames() const { return periodFrames_; }
  snd_pcm_uframes_t bufferFrames() const { return bufferFrames_; }

 private:
  Status openPcm() {
    const std::string device = kAlsaDeviceName;
    // A configuration tree of our own, read afresh: the system's tree routes "default" to
    // the sound server only if the server ran when the tree was read, so a tree cached
    // from an earlier failed attempt would keep failing after the server came up.
    int err = snd_config_update_r(&config_, &configUpdate_, nullptr);
    if (err < 0) return support::fail("read alsa configuration: " + alsaText(err));

    err = snd_pcm_open_lconf(&pcm_, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK,
                             config_);
    if (err < 0) {
      pcm_ = nullptr;
      return support::fail("open alsa device " + support::quote(device) + ": " + alsaText(err));
    }
    Status configured = configure();
    if (!configured) {
      return support::failWrap("configure alsa device " + support::quote(device),
                               configured.error());
    }
    return {};
  }

  Status configure() {
    snd_pcm_hw_params_t* hw = nullptr;
    if (snd_pcm_hw_params_malloc(&hw) < 0) return support::fail("out of memory");
    std::unique_ptr<snd_pcm_hw_params_t, decltype(&snd_pcm_hw_params_free)> hwOwner(
        hw, &snd_pcm_hw_params_free);
    auto step = [](int err, const std::string& what) -> Status {
      if (err < 0) return support::fail(what + ": " + alsaText(err));
      return {};
    };
    const auto rate = static_cast<unsigned int>(options_.sampleRate);
    unsigned int bufferMicros = static_cast<unsigned int>(options_.bufferMilliseconds * 1000);
    Status st = step(snd_pcm_hw_params_any(pcm_, hw), "read hardware parameters");
    // A card that cannot play the rate itself gets ALSA's resampler in front.
    if (st) st = step(snd_pcm_hw_params_set_rate_resample(pcm_, hw, 1), "allow resampling");
    if (st) {
      st = step(snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED),
                "set interleaved access");
    }
    if (st) {
      st = step(snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE),
                "set format signed 16-bit little-endian");
    }
    if (st) {
      st = step(snd_pcm_hw_params_set_channels(pcm_, hw,
                                               static_cast<unsigned int>(options_.channelCount)),
                "set " + std::to_string(options_.channelCount) + " channels");
    }
    if (st) {
      st = step(snd_pcm_hw_params_set_rate(pcm_, hw, rate, 0),
                "set sample rate " + std::to_string(rate) + " Hz");
    }
    if (st) {
      st = step(snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &bufferMicros, nullptr),
                "set buffer time");
    }
    if (st) {
      // Four periods per buffer: the player refills a quarter of the buffer at a time.
      unsigned int periodMicros = std::max(1u, bufferMicros / 4);
      st = step(snd_pcm_hw_params_set_period_time_near(pcm_, hw, &periodMicros, nullptr),
                "set period time");
    }
    if (st) st = step(snd_pcm_hw_params(pcm_, hw), "apply hardware parameters");
    if (!st) return st;

    snd_pcm_uframes_t& bufferFrames = bufferFrames_;
    snd_pcm_hw_params_get_buffer_size(hw, &bufferFrames);
    int dir = 0;
    snd_pcm_hw_params_get_period_size(hw, &periodFrames_, &dir);
    if (periodFrames_ == 0 || periodFrames_ > bufferFrames) periodFrames_ = bufferFrames;

    snd_pcm_sw_params_t* sw = nullptr;
    if (snd_pcm_sw_params_malloc(&sw) < 0) return support::fail("out of memory");
    std::unique_ptr<snd_pcm_sw_params_t, decltype(&snd_pcm_sw_params_free)> swOwner(
        sw, &snd_pcm_sw_params_free);
    st = step(snd_pcm_sw_params_current(pcm_, sw), "read software parameters");
    // The device starts once full, so it has its whole buffer in hand against the first
    // wake-ups; the player starts it itself when it runs out of audio before that.
    if (st) {
      st = step(snd_pcm_sw_params_set_start_threshold(pcm_, sw, bufferFrames),
                "set start threshold");
    }
    if (st) {
      st = step(snd_pcm_sw_params_set_avail_min(pcm_, sw, periodFrames_), "set wake-up level");
    }
    if (st) st = step(snd_pcm_sw_params(pcm_, sw), "apply software parameters");
    return st;
  }

  const OutputOptions options_;
  const std::int64_t frameBytes_;
  snd_config_t* config_ = nullptr;
  snd_config_update_t* configUpdate_ = nullptr;
  snd_pcm_t* pcm_ = nullptr;
  snd_pcm_uframes_t periodFrames_ = 0;
  snd_pcm_uframes_t bufferFrames_ = 0;
  std::atomic<bool> claimed_{false};

  mutable std::mutex mu_;
  std::condition_variable readyCond_;
  bool ready_ = false;
  std::optional<Error> error_;
};

// The device's single player claim, released when its holder goes (also when a player's
// construction fails half-way).
class DeviceClaim {
 public:
  DeviceClaim() = default;
  explicit DeviceClaim(std::shared_ptr<AlsaDevice> device) {
    if (device->claim()) device_ = std::move(device);
  }
  DeviceClaim(DeviceClaim&& other) noexcept : device_(std::move(other.device_)) {}
  DeviceClaim& operator=(DeviceClaim&&) = delete;
  ~DeviceClaim() {
    if (device_) device_->release();
  }
  explicit operator bool() const { return device_ != nullptr; }

 private:
  std::shared_ptr<AlsaDevice> device_;
};

// A descriptor closed by its owner's end, whichever way that comes.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Pulls bytes from its source into a ring of its own on its own thread and feeds them to
// the device while started. Two locks: `deviceMu_` serialises every call into the PCM
// (some of which sleep: recovering from a suspend waits in one-second steps) and every
// replacement of the ring's storage; `mu_` guards the ring's fill and the flags and is
// never held across a call into the PCM, a Read of the source or a log line, so the
// engine's questions (unplayedBytes, error) are answered at once whatever the device does.
// Order: deviceMu_, then mu_, then the source's own lock (inside Take).
class AlsaPlayer final : public OutputPlayer {
 public:
  AlsaPlayer(std::shared_ptr<AlsaDevice> device, DeviceClaim claim, ByteSource& source)
      : device_(std::move(device)),
        claim_(std::move(claim)),
        source_(source),
        frameBytes_(device_->frameBytes()),
        wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    ring_.resize(static_cast<std::size_t>(kAlsaDefaultPlayerBufferBytes));
    if (wakeFd_.get() < 0) {
      failed_ = true;
      error_ = Error("audio player: create wake-up event: " + alsaText(-errno));
      return;
    }
    // May throw; the descriptor and the claim are then given back by their holders.
    thread_ = std::thread([this] { run(); });
  }

  // A player that failed before it could play: it reports why and does nothing else.
  AlsaPlayer(std::shared_ptr<AlsaDevice> device, ByteSource& source, Error error)
      : device_(std::move(device)),
        source_(source),
        frameBytes_(device_->frameBytes()),
        wakeFd_(-1) {
    failed_ = true;
    error_ = std::move(error);
  }

  ~AlsaPlayer() override {
    close();
    // The thread may still be inside the source's Read; it returns once the source has
    // bytes or is closed, which its owner does when it closes its side (the engine closes
    // the stream buffer right after the player).
    if (thread_.joinable()) thread_.join();
  }

  std::optional<Error> error() const override {
    std::lock_guard lock(mu_);
    return error_;
  }

  bool setBufferSize(std::int64_t bytes) override {
    std::lock_guard device(deviceMu_);
    std::lock_guard lock(mu_);
    const std::int64_t size = std::max(frameBytes_, bytes - bytes % frameBytes_);
    std::vector<std::uint8_t> resized;
    try {
      resized.resize(static_cast<std::size_t>(size));
    } catch (const std::exception&) {  // bad_alloc, or length_error for absurd sizes
      return false;
    }
    // The bytes due next are kept; what no longer fits is the newest and is dropped.
    held_ = std::min(held_, size);
    for (std::int64_t i = 0; i < held_; ++i) {
      resized[static_cast<std::size_t>(i)] =
          ring_[static_cast<std::size_t>((head_ + i) % ringSize())];
    }
    ring_ = std::move(resized);
    head_ = 0;
    return true;
  }

  void start() override {
    {
      std::lock_guard lock(mu_);
      if (closed_ || failed_) return;
      started_ = true;
    }
    wake();
  }

  void pause() override {
    {
      std::lock_guard device(deviceMu_);
      {
        std::lock_guard lock(mu_);
        started_ = false;
      }
      haltDevice();
    }
    wake();
  }

  void reset() override {
    {
      std::lock_guard device(deviceMu_);
      {
        std::lock_guard lock(mu_);
        head_ = 0;
        held_ = 0;
      }
      haltDevice();
    }
    wake();
  }

  // What the ring holds. The device's own buffer is left out: its fill is only known as
  // far as the device reports its progress, which may trail what has been heard by a
  // period, and a position counted back by that much would play those frames twice on
  // the next start. Left out, a pause drops at most the device buffer unheard.
  std::int64_t unplayedBytes() const override {
    std::lock_guard lock(mu_);
    return held_;
  }

  void close() override {
    {
      std::lock_guard device(deviceMu_);
      {
        std::lock_guard lock(mu_);
        if (closed_) return;
        closed_ = true;
        started_ = false;
      }
      haltDevice();
    }
    wake();
  }

 private:
  std::int64_t ringSize() const { return static_cast<std::int64_t>(ring_.size()); }

  void wake() {
    cond_.notify_all();
    if (wakeFd_.get() >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t ignored = ::write(wakeFd_.get(), &one, sizeof one);
    }
  }

  bool failed() const {
    std::lock_guard lock(mu_);
    return failed_;
  }

  // Nothing queued in the device is heard any more, and the device is ready for the
  // next write. Skipped once the device has failed: a dead sound server would only fail
  // again, and the failure is already on record. deviceMu_ is held.
  void haltDevice() {
    if (failed()) return;
    snd_pcm_t* pcm = device_->pcm();
    const snd_pcm_state_t state = snd_pcm_state(pcm);
    if (state == SND_PCM_STATE_PREPARED) return;
    if (state != SND_PCM_STATE_SETUP) {
      const int err = snd_pcm_drop(pcm);
      if (err < 0 && err != -EBADFD) {
        fail("stop", err);
        return;
      }
    }
    const int err = snd_pcm_prepare(pcm);
    if (err < 0) fail("prepare", err);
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
      if (failed_) return;
      failed_ = true;
      started_ = false;
      if (error) error_ = *error;
    }
    cond_.notify_all();
    if (error) {
      device_->fail(*error);
      support::logLine("audioengine: " + error->message());
    }
  }

  // An underrun or a suspend is recovered and playback goes on; anything else ends the
  // player. deviceMu_ is held.
  void recover(const char* what, int err) {
    if (err == -EAGAIN) return;
    const int recovered = snd_pcm_recover(device_->pcm(), err, 1);
    if (recovered < 0) fail(what, recovered);
  }

  // Writes what the device has room for. Returns false when the device has no room for
  // the next piece, so that the caller waits for it.
  bool feedDevice() {
    std::lock_guard device(deviceMu_);
    std::int64_t head = 0;
    std::int64_t heldFrames = 0;
    {
      std::lock_guard lock(mu_);
      if (closed_ || !started_ || failed_) return true;
      head = head_;
      heldFrames = held_ / frameBytes_;
    }
    if (heldFrames == 0) return true;
    snd_pcm_t* pcm = device_->pcm();
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail < 0) {
      recover("query", static_cast<int>(avail));
      return true;
    }
    // A device that has not started yet is filled to the brim, which starts it. A running
    // one gets whole periods at a time, which keeps the wake-ups few; less only when less
    // is held.
    const auto wanted = snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED
                            ? 1
                            : std::min<std::int64_t>(
                                  heldFrames, static_cast<std::int64_t>(device_->periodFrames()));
    if (avail < wanted) return false;
    const std::int64_t contiguousFrames = (ringSize() - head) / frameBytes_;
    const std::int64_t frames = std::min<std::int64_t>({avail, heldFrames, contiguousFrames});
    // The ring's size and every write are whole frames, so a frame never straddles its end.
    if (frames == 0) return false;
    // Only this thread adds to the ring, and whoever empties it or replaces its storage
    // holds deviceMu_: the bytes written here stay put without mu_.
    const snd_pcm_sframes_t written =
        snd_pcm_writei(pcm, ring_.data() + head, static_cast<snd_pcm_uframes_t>(frames));
    if (written < 0) {
      if (written == -EAGAIN) return false;
      recover("write", static_cast<int>(written));
      return true;
    }
    std::lock_guard lock(mu_);
    const std::int64_t bytes = static_cast<std::int64_t>(written) * frameBytes_;
    head_ = (head_ + bytes) % ringSize();
    held_ -= bytes;
    if (held_ == 0) head_ = 0;
    return written > 0;
  }

  // Starts a device that holds audio but has not reached its start threshold.
  void startDevice() {
    std::lock_guard device(deviceMu_);
    if (failed()) return;
    snd_pcm_t* pcm = device_->pcm();
    if (snd_pcm_state(pcm) != SND_PCM_STATE_PREPARED) return;
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail < 0) {
      recover("query", static_cast<int>(avail));
      return;
    }
    if (static_cast<snd_pcm_uframes_t>(avail) >= device_->bufferFrames()) return;
    const int err = snd_pcm_start(pcm);
    if (err < 0) recover("start", err);
  }

  // Pulls once from the source without holding the lock; the lock is held on entry and
  // on return. The bytes become ours (held_) in the same step in which the source lets
  // them go, so they are always counted in one place and never in both.
  void pullLocked(std::unique_lock<std::mutex>& lock, std::vector<std::uint8_t>& scratch) {
    const std::int64_t room = ringSize() - held_;
    if (static_cast<std::int64_t>(scratch.size()) < room)
      scratch.resize(static_cast<std::size_t>(room));
    lock.unlock();
    const Pull pulled =
        source_.Read(std::span<std::uint8_t>(scratch.data(), static_cast<std::size_t>(room)));
    lock.lock();
    if (pulled.bytes <= 0) {
      sourceEnded_ = true;
      return;
    }
    if (closed_) return;
    // The ring may have shrunk meanwhile; it never holds more than its size. What does
    // not fit stays in the source for the next pull.
    const std::int64_t take = std::min(pulled.bytes, ringSize() - held_);
    // Refused when the source was emptied since the read: the bytes are of a halted
    // stretch of audio.
    if (take <= 0 || !source_.Take(pulled, take)) return;
    std::int64_t tail = (head_ + held_) % ringSize();
    for (std::int64_t i = 0; i < take; ++i) {
      ring_[static_cast<std::size_t>(tail)] = scratch[static_cast<std::size_t>(i)];
      tail = tail + 1 == ringSize() ? 0 : tail + 1;
    }
    held_ += take;
  }

  // Waits, holding neither lock, until the device has room or a command arrives.
  void waitForDevice(std::vector<pollfd>& fds) {
    snd_pcm_t* pcm = device_->pcm();
    int filled = 0;
    {
      std::lock_guard device(deviceMu_);
      {
        std::lock_guard lock(mu_);
        if (closed_ || !started_ || failed_) return;
      }
      const int count = snd_pcm_poll_descriptors_count(pcm);
      if (count < 0) {
        fail("poll", count);
        return;
      }
      fds.resize(static_cast<std::size_t>(count) + 1);
      filled = snd_pcm_poll_descriptors(pcm, fds.data(), static_cast<unsigned>(count));
      if (filled < 0) {
        fail("poll", filled);
        return;
      }
    }
    fds[static_cast<std::size_t>(filled)] = pollfd{wakeFd_.get(), POLLIN, 0};
    // The timeout only bounds how long a device that stopped signalling goes unnoticed.
    const int ready = ::poll(fds.data(), static_cast<nfds_t>(filled) + 1, 100);
    if (fds[static_cast<std::size_t>(filled)].revents != 0) {
      std::uint64_t value = 0;
      [[maybe_unused]] ssize_t ignored = ::read(wakeFd_.get(), &value, sizeof value);
    }
    if (ready <= 0 || filled == 0) return;
    std::lock_guard device(deviceMu_);
    {
      std::lock_guard lock(mu_);
      if (closed_ || failed_) return;
    }
    unsigned short revents = 0;
    snd_pcm_poll_descriptors_revents(pcm, fds.data(), static_cast<unsigned>(filled), &revents);
    if ((revents & POLLERR) == 0) return;
    // The device reports an error state; the next write or query recovers or fails.
    const snd_pcm_state_t state = snd_pcm_state(pcm);
    if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SUSPENDED) {
      recover("recover", state == SND_PCM_STATE_XRUN ? -EPIPE : -ESTRPIPE);
    } else if (state == SND_PCM_STATE_DISCONNECTED) {
      fail("wait", -ENODEV);
    }
  }

  void run() {
    try {
      loop();
    } catch (const std::exception&) {
      // Only the scratch buffers allocate here; without them the player cannot go on.
      fail("pull", -ENOMEM);
    }
  }

  // Everything pulled goes to the device before the next pull: a Read may block (the
  // source runs dry, or its end has come) and must not strand audio in the ring meanwhile.
  void loop() {
    std::vector<std::uint8_t> scratch;
    std::vector<pollfd> fds;
    std::unique_lock lock(mu_);
    while (!closed_) {
      if (!started_ || failed_) {
        cond_.wait(lock);
        continue;
      }
      if (held_ >= frameBytes_) {
        lock.unlock();
        if (!feedDevice()) waitForDevice(fds);
        lock.lock();
        continue;
      }
      // The pull may block: what the device holds must be heard meanwhile.
      lock.unlock();
      startDevice();
      lock.lock();
      if (sourceEnded_ || failed_) {
        cond_.wait(lock);
        continue;
      }
      pullLocked(lock, scratch);
    }
  }

  const std::shared_ptr<AlsaDevice> device_;
  const DeviceClaim claim_;
  ByteSource& source_;
  const std::int64_t frameBytes_;
  const OwnedFd wakeFd_;

  std::mutex deviceMu_;
  mutable std::mutex mu_;
  std::condition_variable cond_;
  std::vector<std::uint8_t> ring_;
  std::int64_t head_ = 0;  // index of the next byte to play
  std::int64_t held_ = 0;  // bytes pulled and not yet written to the device
  bool started_ = false;
  bool closed_ = false;
  bool failed_ = false;
  bool sourceEnded_ = false;
  std::optional<Error> error_;

  std::thread thread_;  // last: it starts once every field above is in place
};

class AlsaContext final : public OutputContext {
 public:
  explicit AlsaContext(const OutputOptions& options)
      : device_(std::make_shared<AlsaDevice>(options)) {
    opener_ = std::thread([device = device_] { device->open(); });
  }

  ~AlsaContext() override {
    if (opener_.joinable()) opener_.join();
  }

  void waitReady() override { device_->waitReady(); }

  std::optional<Error> error() const override { return device_->error(); }

  std::unique_ptr<OutputPlayer> newPlayer(ByteSource& source) override {
    waitReady();
    if (auto err = device_->error()) return std::make_unique<AlsaPlayer>(device_, source, *err);
    DeviceClaim claim(device_);
    if (!claim) {
      return std::make_unique<AlsaPlayer>(device_, source,
                                          Error("the audio device already has a player"));
    }
    try {
      return std::make_unique<AlsaPlayer>(device_, std::move(claim), source);
    } catch (const std::system_error& e) {
      return std::make_unique<AlsaPlayer>(
          device_, source, Error("audio player: start thread: " + lowerFirst(e.what())));
    }
  }

 private:
  std::shared_ptr<AlsaDevice> device_;
  std::thread opener_;
};

}  // namespace

Result<std::unique_ptr<OutputContext>> openAlsaOutput(const OutputOptions& options) {
  if (options.sampleRate <= 0 || options.sampleRate > 1'000'000) {
    return support::fail("unsupported sample rate " + std::to_string(options.sampleRate) + " Hz");
  }
  if (options.channelCount < 1 || options.channelCount > 32) {
    return support::fail("unsupported channel count " + std::to_string(options.channelCount));
  }
  if (options.bufferMilliseconds <= 0 || options.bufferMilliseconds > 10'000) {
    return support::fail("unsupported device buffer of " +
                         std::to_string(options.bufferMilliseconds) + " ms");
  }
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(&discardAlsaMessage); });
  try {
    return std::make_unique<AlsaContext>(options);
  } catch (const std::bad_alloc&) {
    return support::fail("create alsa output: out of memory");
  } catch (const std::system_error& e) {
    return support::fail("create alsa output: start opening thread: " + std::string(e.what()));
  }
}

OutputFactory alsaOutputFactory() {
  return &openAlsaOutput;
}

}  // namespace corvane::audioengine
