#include "audioengine/output/alsa_device.h"

#include <algorithm>
#include <exception>
#include <string>

#include "support/text.h"

namespace corvane::audioengine {

using support::Error;
using support::Status;

std::string alsaText(int err) {
  return support::lowerFirst(snd_strerror(err));
}

AlsaDevice::AlsaDevice(const OutputOptions& options)
    : options_(options), frameBytes_(2 * static_cast<std::int64_t>(options.channelCount)) {}

AlsaDevice::~AlsaDevice() {
  if (pcm_ != nullptr) snd_pcm_close(pcm_);
  // The PCM was opened from this tree of its own, so it goes only after the PCM.
  if (config_ != nullptr) snd_config_delete(config_);
  if (configUpdate_ != nullptr) snd_config_update_free(configUpdate_);
}

void AlsaDevice::open() {
  Status opened = support::fail("out of memory");
  try {
    opened = openPcm();
  } catch (const std::exception&) {
    // The texts of the errors are all that allocates; the failure stays on record.
  }
  std::lock_guard lock(mu_);
  // A wait that gave up has recorded its own failure, which stands.
  if (!opened && !error_) error_ = opened.error();
  ready_ = true;
  readyCond_.notify_all();
}

void AlsaDevice::waitReady(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (readyCond_.wait_for(lock, timeout, [this] { return ready_; })) return;
  try {
    error_ = Error(
        "open alsa device " + support::quote(kAlsaDeviceName) + ": no answer within " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s");
  } catch (const std::exception&) {
    error_ = Error("out of memory");
  }
  ready_ = true;
  readyCond_.notify_all();
}

std::optional<Error> AlsaDevice::error() const {
  std::lock_guard lock(mu_);
  return error_;
}

void AlsaDevice::fail(const Error& error) {
  std::lock_guard lock(mu_);
  if (!error_) error_ = error;
}

Status AlsaDevice::openPcm() {
  const std::string device = kAlsaDeviceName;
  // A configuration tree of our own, read afresh: the system's tree routes "default" to
  // the sound server only if the server ran when the tree was read, so a tree cached
  // from an earlier failed attempt would keep failing after the server came up.
  int err = snd_config_update_r(&config_, &configUpdate_, nullptr);
  if (err < 0) return support::fail("read alsa configuration: " + alsaText(err));

  err =
      snd_pcm_open_lconf(&pcm_, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK, config_);
  if (err < 0) {
    pcm_ = nullptr;
    return support::fail("open alsa device " + support::quote(device) + ": " + alsaText(err));
  }
  Status configured = configure();
  if (!configured) {
    return support::failWrap("configure alsa device " + support::quote(device), configured.error());
  }
  return {};
}

Status AlsaDevice::configure() {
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
    st = step(
        snd_pcm_hw_params_set_channels(pcm_, hw, static_cast<unsigned int>(options_.channelCount)),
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
    st = step(snd_pcm_sw_params_set_start_threshold(pcm_, sw, bufferFrames), "set start threshold");
  }
  if (st) {
    st = step(snd_pcm_sw_params_set_avail_min(pcm_, sw, periodFrames_), "set wake-up level");
  }
  if (st) st = step(snd_pcm_sw_params(pcm_, sw), "apply software parameters");
  return st;
}

}  // namespace corvane::audioengine
