#include "audioengine/output/alsa_output.h"

#include <alsa/asoundlib.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "audioengine/output/alsa_device.h"
#include "audioengine/output/alsa_player.h"

namespace corvane::audioengine {
namespace {

using support::Error;
using support::Result;

// ALSA prints its own account of a failed open to standard error ("cannot find card",
// "Unknown PCM default", ...) on top of the error it returns, which we report ourselves.
void discardAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// Opens the device on a thread that holds a share of it. The thread is not waited for:
// an open that never returns (a sound server that accepts and never answers) is given up
// by waitReady after its time, and the thread, if it ever returns, closes what it opened.
class AlsaContext final : public OutputContext {
 public:
  explicit AlsaContext(const OutputOptions& options)
      : device_(std::make_shared<AlsaDevice>(options)) {
    std::thread([device = device_] { device->open(); }).detach();
  }

  void waitReady() override { device_->waitReady(); }

  std::optional<Error> error() const override { return device_->error(); }

  std::unique_ptr<OutputPlayer> newPlayer(ByteSource& source) override {
    waitReady();
    if (auto err = device_->error()) return makeFailedAlsaPlayer(*err);
    DeviceClaim claim(device_);
    if (!claim) return makeFailedAlsaPlayer(Error("the audio device already has a player"));
    return makeAlsaPlayer(device_, std::move(claim), source);
  }

 private:
  std::shared_ptr<AlsaDevice> device_;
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
