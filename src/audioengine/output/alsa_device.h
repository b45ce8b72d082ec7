// The ALSA PCM behind an output context: opened and configured on a thread of its own,
// with a bounded wait for the outcome, and the first failure of the device kept for
// whoever asks. The context opens it, the player plays through it; whichever goes last
// closes it.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audioengine/output/sound_output.h"
#include "support/error.h"

namespace corvane::audioengine {

// The PCM every context opens: whatever the system routes "default" to (the sound server,
// or the first card without one).
inline constexpr const char* kAlsaDeviceName = "default";

// How long a context waits for the device to open: a sound server that accepts the
// connection and never answers must not hold the first load for good.
inline constexpr std::chrono::seconds kAlsaOpenTimeout{5};

// ALSA's text for `err`, lower case as ours are.
std::string alsaText(int err);

class AlsaDevice {
 public:
  explicit AlsaDevice(const OutputOptions& options);
  ~AlsaDevice();
  AlsaDevice(const AlsaDevice&) = delete;
  AlsaDevice& operator=(const AlsaDevice&) = delete;

  // Runs on the opening thread; always ends by marking the device ready.
  void open();
  // Waits until the device has opened, successfully or not, or until `timeout` has passed;
  // then the device counts as failed and a late outcome of the open changes nothing.
  void waitReady(std::chrono::milliseconds timeout = kAlsaOpenTimeout);
  std::optional<support::Error> error() const;
  // A failure of the device after it opened: the first one is kept and reported from
  // then on.
  void fail(const support::Error& error);

  // Only one player at a time plays through the PCM.
  bool claim() { return !claimed_.exchange(true); }
  void release() { claimed_.store(false); }

  snd_pcm_t* pcm() const { return pcm_; }
  std::int64_t frameBytes() const { return frameBytes_; }
  snd_pcm_uframes_t periodFrames() const { return periodFrames_; }
  snd_pcm_uframes_t bufferFrames() const { return bufferFrames_; }

 private:
  support::Status openPcm();
  support::Status configure();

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
  std::optional<support::Error> error_;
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

}  // namespace corvane::audioengine
